#pragma once
// GLib reports failures as a GError that the caller must free; this hands
// its message over as a string and frees it, so no caller forgets either.
#include <glib.h>

#include <string>
#include <string_view>

namespace pw::system {

// The error's message (or `fallback` when there is no error or no message);
// the error is freed.
std::string take_gerror(GError* error, std::string_view fallback = "unbekannter Fehler");

}  // namespace pw::system
