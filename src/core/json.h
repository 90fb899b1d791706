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

// A record as a JSON object, built member by member in field order: the one
// way the program turns its records into JSON. The lists hold thousands of
// orders, and this skips what the initializer-list form costs (it inspects
// every element before building) and operator[]'s member search.
class JsonObject {
 public:
  explicit JsonObject(size_t members = 0) { members_().reserve(members); }
  template <class V>
  JsonObject& add(std::string_view key, const V& value) {
    members_().emplace_back(std::string(key), Json(value));
    return *this;
  }
  // An absent value as null.
  template <class V>
  JsonObject& add(std::string_view key, const std::optional<V>& value) {
    members_().emplace_back(std::string(key), json_or_null(value));
    return *this;
  }
  JsonObject& add(std::string_view key, Json&& value) {
    members_().emplace_back(std::string(key), std::move(value));
    return *this;
  }
  Json take() { return std::move(json_); }

 private:
  Json::object_t& members_() { return json_.get_ref<Json::object_t&>(); }
  Json json_ = Json::object();
};

// ---- members of JSON from outside ----
// A server's answer or a stored record may lack a member, hold null or hold
// another kind than expected: each reader below gives none then and never
// throws. The value read from may itself be missing or no object, so the
// readers chain: string_member(member(order, "buyer"), "username").

// A value that may be missing: taken by reference or as a possibly null pointer.
class JsonIn {
 public:
  JsonIn(const nlohmann::json& value) : value_(&value) {}
  JsonIn(const nlohmann::json* value) : value_(value) {}
  const nlohmann::json* get() const { return value_; }

 private:
  const nlohmann::json* value_;
};

// The member of an object, of any kind; null when the value is no object or lacks it.
const nlohmann::json* member(JsonIn object, std::string_view key);
// A member that is a string, the empty one included.
std::optional<std::string> string_member(JsonIn object, std::string_view key);
// A member that is a string and not empty.
std::optional<std::string> non_empty_string_member(JsonIn object, std::string_view key);
// A member that is an integer within the 64-bit signed range.
std::optional<int64_t> int_member(JsonIn object, std::string_view key);
// A member that is an object, or that is an array.
const nlohmann::json* object_member(JsonIn object, std::string_view key);
const nlohmann::json* array_member(JsonIn object, std::string_view key);

// How deep JSON from outside may nest. Real answers stay within a dozen
// levels; a value nested a hundred thousand deep must be refused before it
// can exhaust the stack (of whoever builds, copies or prints it).
inline constexpr int kMaxJsonDepth = 64;

// How many values (objects, arrays, members' values, elements) one JSON text
// from outside may hold. Each costs the program some 50 to 100 bytes however
// short its text ("{}" is three bytes): 60 MB of empty objects would take
// gigabytes. The largest real answers (a page of 200 eBay orders, Sendcloud's
// shipping options) hold a few hundred thousand at most.
inline constexpr size_t kMaxJsonValues = 1'000'000;

// Told about member names while JSON from outside is read: the depth of the
// object that holds the name (1: the top level) and the name.
using JsonKeyHook = std::function<void(int depth, const std::string& key)>;

struct JsonReadOptions {
  // Nesting deeper than this is an error.
  int max_depth = kMaxJsonDepth;
  // More values than this is an error.
  size_t max_values = kMaxJsonValues;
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
