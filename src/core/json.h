#pragma once
// JSON as the commands answer it (compact, members in field order), and JSON
// as it comes from outside: command bodies and the answers of servers.
#include <nlohmann/json.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

using Json = nlohmann::ordered_json;

// A 32-bit float in its shortest decimal form (101.6, not 101.59999847).
Json json_f32(float value);
// Compact text; invalid UTF-8 in strings is replaced, never thrown on.
std::string to_compact(const Json& value);
std::string to_compact(const nlohmann::json& value);
// The value, or null when there is none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
// A JSON string literal holding text.
std::string json_string(const std::string& text);

// How deep JSON from outside may nest. Real answers stay within a dozen
// levels; a value nested a hundred thousand deep must be refused before it
// can exhaust the stack (of whoever builds, copies or prints it).
inline constexpr int kMaxJsonDepth = 64;

// Told about member names while JSON from outside is read: the depth of the
// object that holds the name (1: the top level) and the name.
using JsonKeyHook = std::function<void(int depth, const std::string& key)>;

struct JsonReadOptions {
  // Nesting deeper than this is an error.
  int max_depth = kMaxJsonDepth;
  // Every member name, in the order read.
  JsonKeyHook on_key;
  // A name given a second time in one object; the value read last is kept.
  JsonKeyHook on_duplicate;
};

// Reads JSON from outside the program in time linear in its length. Text is
// repaired, not refused: invalid UTF-8 and a \u escape of a lone surrogate
// read as U+FFFD, so one odd field never fails a whole answer. The error is
// the reader's reason in a few words (no echo of the input).
std::expected<nlohmann::json, std::string> read_json(std::string_view text, const JsonReadOptions& options = {});

// The reason of a nlohmann exception without its "[json.exception…]" prefix
// and without the echo of what was last read.
std::string json_error_text(const std::exception& e);

}  // namespace pw
