/*
 * Turns a configured public key into its id and key bytes, then checks a package against a
 * signature file with libsodium. Both entry points accept text that may be wrapped in a further
 * layer of Base64, unwrap it, split it into lines and decode the line that matters. Verification
 * runs from the cheap format checks to the package signature and last the comment signature, so
 * the comment is handed out only after both have passed.
 */
#include "system/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "system/base64.h"

namespace pw::system {
namespace {

AppError bad_signature(std::string_view why) {
  return AppError::other(std::string("Die Signatur des Updates ist ungültig (") + std::string(why) +
                         "). Das Update wird nicht installiert.");
}

// The views point into `text`, so the caller's string must outlive them. Blank lines are dropped
// and one trailing CR is cut: "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// sodium_init returns 1 when the library is already set up, hence the test for not negative. The
// static runs it once, also when threads arrive together.
bool init_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view text) {
  const auto invalid = [] { return fail(AppError::other("Der Signaturschlüssel für Updates ist ungültig.")); };
  std::string file_text(text);
  // A whole key file in Base64 holds the comment line; a key line alone starts with "RW".
  if (!text.starts_with("RW")) {
    const auto decoded = base64_decode(text);
    if (!decoded) return invalid();
    file_text.assign(decoded->begin(), decoded->end());
  }
  const auto lines = lines_of(file_text);
  // The last line serves both forms: the second of a key file, or the only one of a bare key line.
  const std::string_view key_line = lines.empty() ? std::string_view() : lines.back();
  const auto raw = base64_decode(key_line);
  // 42 bytes: algorithm, key id, Ed25519 key. The key is marked "Ed" even though the signatures it
  // checks must say "ED".
  if (!raw || raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return invalid();
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature) {
  if (!init_sodium()) return fail(bad_signature("Prüfung nicht verfügbar"));
  std::string sig_text(signature);
  if (!signature.starts_with("untrusted comment:")) {
    const auto decoded = base64_decode(signature);
    if (!decoded) return fail(bad_signature("keine Signaturdatei"));
    sig_text.assign(decoded->begin(), decoded->end());
  }
  const auto lines = lines_of(sig_text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return fail(bad_signature("keine Signaturdatei"));
  const auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return fail(bad_signature("Signatur unlesbar"));
  // The legacy form signs the whole package as it is; current minisign
  // signs its BLAKE2b hash and refuses to verify the legacy form itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    return fail(bad_signature("veraltetes Verfahren „Ed“, nur vorab gehashte Signaturen „ED“ werden angenommen"));
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return fail(bad_signature("unbekanntes Verfahren"));
  // The id only tells keys apart for a clearer message; the proof is the signature check below.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return fail(bad_signature("mit einem anderen Schlüssel signiert"));
  const uint8_t* signature_bytes = sig->data() + 10;

  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // Unkeyed, at the full 64 bytes: the signature covers exactly this digest, so another length
  // would fail every package.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr,
                     0);
  if (crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.public_key.data()) != 0)
    return fail(bad_signature("passt nicht zum Paket"));

  // The trusted comment is signed together with the signature.
  const std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail(bad_signature("Kommentarsignatur unlesbar"));
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix,
  // in this order.
  std::vector<uint8_t> signed_comment(signature_bytes, signature_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.public_key.data()) != 0)
    return fail(bad_signature("Kommentar verändert"));
  // Copied, because `trusted` points into the local sig_text.
  return std::string(trusted);
}

}  // namespace pw::system
