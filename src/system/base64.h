#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding) both ways, through
// libsodium's constant-time coder: keys and credentials pass through here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::system {

std::string base64_encode(std::string_view bytes);
// The bytes of a Base64 text; spaces, tabs and line breaks are skipped.
// None for anything else that is not Base64, a missing padding included.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace pw::system
