/*
 * Maps the case of a whole string through GLib: the text is repaired first, then handed over with
 * its byte length, and the buffer GLib allocates is released with g_free.
 */
#include "system/text_case.h"

#include <glib.h>

#include <memory>

#include "core/text.h"

namespace pw::system {
namespace {

template <class Map>
std::string glib_case(std::string_view text, Map map) {
  const std::string valid = repair_utf8(text);
  std::unique_ptr<gchar, decltype(&g_free)> mapped(map(valid.data(), static_cast<gssize>(valid.size())), g_free);
  return mapped ? std::string(mapped.get()) : valid;
}

}  // namespace

std::string unicode_upper(std::string_view text) { return glib_case(text, g_utf8_strup); }
std::string unicode_lower(std::string_view text) { return glib_case(text, g_utf8_strdown); }

}  // namespace pw::system
