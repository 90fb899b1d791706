#include "core/base_url.h"

namespace pw {

std::string_view strip_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

}  // namespace pw
