#pragma once
// JSON as the commands answer it: compact, members in field order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

}  // namespace pw
