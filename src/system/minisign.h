#pragma once
// Signatures of update packages in the minisign format (Ed25519): the public
// key file ("untrusted comment: …" and the key line) and the signature file
// (untrusted comment, signature line, trusted comment, global signature).
// Only the prehashed form ("ED", BLAKE2b-512) that current minisign writes
// is taken; the legacy plain form ("Ed") is refused.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace pw::system {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// The key from the Base64 text of a whole public-key file (as the program's
// configuration holds it) or from the file's key line alone.
Result<MinisignKey> read_minisign_key(std::string_view base64_key_file_or_line);

// Verifies `data` against a signature file's text (or its Base64 form, as an
// update manifest carries it): the key id must be the key's, the signature
// and the trusted comment's global signature must verify. The result is the
// trusted comment, which only the key's holder can have written.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature);

}  // namespace pw::system
