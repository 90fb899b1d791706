#pragma once
// Reading JSON whose members may be missing or of another kind than expected
// (Sendcloud's replies, the optional members of the page's records): a
// missing or mistyped member reads as none.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pw::shipping {

// The member of an object; null when the value is no object or lacks it.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The text of a value that is one (an empty text included).
inline std::optional<std::string> text_of(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The text of a value that is a non-empty one.
inline std::optional<std::string> non_empty_text(const nlohmann::json* value) {
  auto text = text_of(value);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace pw::shipping
