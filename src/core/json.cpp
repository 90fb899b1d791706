#include "core/json.h"

#include <charconv>
#include <cmath>

namespace pw {

Json json_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double d = 0;
  std::from_chars(buf, end, d);
  return d;
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(const std::string& text) { return to_compact(nlohmann::json(text)); }

}  // namespace pw
