/*
 * Copies the message into a string before freeing the error that owns it.
 */
#include "system/gerror.h"

namespace pw::system {

std::string take_gerror(GError* error, std::string_view fallback) {
  std::string text(error && error->message ? std::string_view(error->message) : fallback);
  if (error) g_error_free(error);
  return text;
}

}  // namespace pw::system
