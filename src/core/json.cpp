#include "core/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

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

const nlohmann::json* member(JsonIn object, std::string_view key) {
  const nlohmann::json* o = object.get();
  if (!o || !o->is_object()) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &*it;
}

std::optional<std::string> string_member(JsonIn object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> non_empty_string_member(JsonIn object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> int_member(JsonIn object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  // The reader keeps every non-negative integer as unsigned; one beyond the
  // signed range is no count this program can hold.
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return v->get<int64_t>();
}

const nlohmann::json* object_member(JsonIn object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  return v && v->is_object() ? v : nullptr;
}

const nlohmann::json* array_member(JsonIn object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  return v && v->is_array() ? v : nullptr;
}

namespace {

// The code unit of a "\uXXXX" escape at text[i] (i at the backslash), or -1.
int escape_unit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_digit_value(text[k]);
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

namespace {

// Builds the value from the parser's events, as nlohmann's own builder does,
// with the depth limit and the member-name hooks on top. nlohmann's builder
// with a parse callback searches the whole enclosing container for a value
// to drop after every nested value it ends, which makes a long array of
// objects quadratic; this one touches each value once.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  explicit TreeBuilder(const JsonReadOptions& options) : options_(options) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    const int depth = static_cast<int>(open_.size());
    if (options_.on_key) options_.on_key(depth, name);
    auto& members = open_.back()->get_ref<json::object_t&>();
    auto [it, inserted] = members.try_emplace(name);
    if (!inserted) {
      if (options_.on_duplicate) options_.on_duplicate(depth, name);
      it->second = nullptr;  // the value read last is kept
    }
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = json_error_text(e);
    return false;
  }

  json take() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }
  bool too_many() const { return too_many_; }
  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser is: the root, the next array element or
  // the member whose name was read last.
  template <class V>
  json* place(V&& v) {
    if (open_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *slot_ = json(std::forward<V>(v));
    return slot_;
  }

  template <class V>
  bool put(V&& v) {
    if (!count_value()) return false;
    place(std::forward<V>(v));
    return true;
  }

  bool open(json::value_t type) {
    if (static_cast<int>(open_.size()) >= options_.max_depth) {
      too_deep_ = true;
      return false;
    }
    if (!count_value()) return false;
    // A container is only ever appended to while it is the innermost open
    // one, so pointers to the open containers stay valid.
    open_.push_back(place(json(type)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  // One more value; false (and the read ends) beyond the limit, before the
  // value costs anything.
  bool count_value() {
    if (++values_ <= options_.max_values) return true;
    too_many_ = true;
    return false;
  }

  const JsonReadOptions& options_;
  json root_;
  std::vector<json*> open_;
  json* slot_ = nullptr;
  bool too_deep_ = false;
  size_t values_ = 0;
  bool too_many_ = false;
  std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> read_json(std::string_view text, const JsonReadOptions& options) {
  std::string repaired;
  if (!valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  if (auto fixed = replace_lone_surrogates(text)) {
    repaired = std::move(*fixed);
    text = repaired;
  }
  TreeBuilder builder(options);
  bool read = false;
  try {
    read = nlohmann::json::sax_parse(text, &builder);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_error_text(e));
  }
  if (builder.too_deep()) return std::unexpected(fmt::format("mehr als {} Ebenen verschachtelt", options.max_depth));
  if (builder.too_many()) return std::unexpected(fmt::format("mehr als {} Werte", options.max_values));
  if (!read) return std::unexpected(builder.error().empty() ? std::string("parse error") : builder.error());
  return builder.take();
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
