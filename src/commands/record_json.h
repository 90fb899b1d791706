#pragma once
// The JSON forms of the list records (sessions, orders, buyer groups).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace pw::commands {

// A JSON array of the rows' own JSON forms.
template <class T>
Json list_json(const std::vector<T>& rows) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

}  // namespace pw::commands
