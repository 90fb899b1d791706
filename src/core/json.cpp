#include "core/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/text.h"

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

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[i] (i at the backslash), or -1.
int escape_unit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool is_high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The text with every escape of a lone surrogate written as \uFFFD; none
// when there is nothing to change (the common case costs one scan).
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  bool in_string = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      const int unit = escape_unit(text, i);
      if (unit < 0) {
        ++i;  // an escape of one character: skip it
        continue;
      }
      if (is_high(unit) && is_low(escape_unit(text, i + 6))) {
        i += 11;  // a proper pair
        continue;
      }
      if (is_high(unit) || is_low(unit)) {
        if (!out) out.emplace();
        out->append(text.substr(copied, i - copied));
        out->append("\\uFFFD");
        copied = i + 6;
      }
      i += 5;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::expected<nlohmann::json, std::string> read_json(std::string_view text, const JsonParseCallback& callback,
                                                     int max_depth) {
  std::string repaired;
  if (!valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  if (auto fixed = replace_lone_surrogates(text)) {
    repaired = std::move(*fixed);
    text = repaired;
  }
  bool too_deep = false;
  // The parser itself does not recurse; refusing to keep a value that starts
  // too deep keeps the tree that is built shallow.
  const auto guard = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using enum nlohmann::json::parse_event_t;
    if ((event == object_start || event == array_start) && depth >= max_depth) too_deep = true;
    if (too_deep) return false;
    return callback ? callback(depth, event, parsed) : true;
  };
  try {
    nlohmann::json doc = nlohmann::json::parse(text, guard);
    if (too_deep) return std::unexpected(fmt::format("mehr als {} Ebenen verschachtelt", max_depth));
    return doc;
  } catch (const nlohmann::json::exception& e) {
    if (too_deep) return std::unexpected(fmt::format("mehr als {} Ebenen verschachtelt", max_depth));
    return std::unexpected(json_error_text(e));
  }
}

std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  if (auto echo = text.find("; last read:"); echo != std::string_view::npos) text = text.substr(0, echo);
  return std::string(text);
}

}  // namespace pw
