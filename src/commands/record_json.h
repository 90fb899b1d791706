#pragma once
// The JSON forms of the list records (sessions, orders, buyer groups).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace pw::commands {

// An object built member by member in field order. The lists hold thousands
// of orders, and this skips what the initializer-list form costs (it
// inspects every element before building) and operator[]'s member search.
class JsonObject {
 public:
  explicit JsonObject(size_t members) { members_().reserve(members); }
  template <class V>
  JsonObject& add(std::string_view key, const V& value) {
    members_().emplace_back(std::string(key), Json(value));
    return *this;
  }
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

// A JSON array of the rows' own JSON forms.
template <class T>
Json list_json(const std::vector<T>& rows) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

}  // namespace pw::commands
