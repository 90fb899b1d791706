/*
 * Reads the host name into a zero-filled buffer, repairs and trims it, or falls back to a fixed
 * name.
 */
#include "system/host_name.h"

#include <unistd.h>

#include <climits>

#include "core/text.h"

namespace pw::system {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "unbekanntes-geraet";
  const std::string name(trim_unicode(repair_utf8(buf)));
  return name.empty() ? "unbekanntes-geraet" : name;
}

}  // namespace pw::system
