/*
 * Wraps libsodium's coder, sizing the buffers beforehand and trimming them to the true length.
 */
#include "system/base64.h"

#include <sodium.h>

namespace pw::system {

std::string base64_encode(std::string_view bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The length libsodium asks for counts the terminating NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    kVariant);
  out.pop_back();
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // An upper bound, as four characters yield three bytes: 8 characters reserve 9 bytes for at most
  // 6, and len then cuts the rest.
  std::vector<uint8_t> out(text.size() * 3 / 4 + 3);
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace pw::system
