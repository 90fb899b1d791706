#pragma once
// Base addresses of the servers (eBay, Sendcloud, the relay) are stored with
// or without a trailing "/" and joined with paths that start with "/".
#include <string_view>

namespace pw {

// The address with all its trailing "/" removed.
std::string_view strip_trailing_slashes(std::string_view url);

}  // namespace pw
