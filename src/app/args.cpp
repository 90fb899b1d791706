/*
 * Turns the JSON of a call into checked arguments that a handler can read without tests of its
 * own. read_call_json parses the text and puts a discarded value in place of each argument with a
 * repeated member name, and doubled_argument looks for such a mark. read_args runs every present
 * value through check and collects those that pass in an Args. The accessors rely on that: they
 * convert what find returns without looking at its type again. check_record is a separate step for
 * the members of a record, which check leaves untested.
 */
#include "app/args.h"

#include <fmt/format.h>

#include <set>

#include "core/json.h"

namespace pw {
namespace {

using nlohmann::json;

std::string_view describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "Wahrheitswert";
    case json::value_t::string: return "Text";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "Ganzzahl";
    case json::value_t::number_float: return "Kommazahl";
    case json::value_t::array: return "Liste";
    case json::value_t::object: return "Objekt";
    // Binary and discarded values both end up here.
    default: return "Binärdaten";
  }
}

std::string_view expected_name(ArgType t) {
  switch (t) {
    case ArgType::Text:
    case ArgType::OptText: return "Text";
    case ArgType::Integer:
    case ArgType::OptInteger: return "Ganzzahl";
    case ArgType::Boolean:
    case ArgType::OptBoolean: return "Wahrheitswert";
    case ArgType::OptNumber: return "Zahl";
    case ArgType::OptTextList: return "Liste von Texten";
    case ArgType::OptCount: return "nicht-negative Ganzzahl";
    case ArgType::Record: return "Objekt";
  }
  // Reached only by a value outside the enum. Without a default branch, compilers can warn when a
  // new ArgType is not handled above.
  return "Wert";
}

// A type not listed here counts as required, so read_args answers "Wert fehlt" when its value is
// missing or null. A new optional type has to be added here too.
bool optional_type(ArgType t) {
  return t == ArgType::OptInteger || t == ArgType::OptText || t == ArgType::OptBoolean || t == ArgType::OptNumber ||
         t == ArgType::OptTextList || t == ArgType::OptCount;
}

// is_number_integer() is also true for unsigned values, hence the second test. nlohmann's own
// parser stores 5 as unsigned and -5 as signed, so callers treat the unsigned case separately.
bool is_i64(const json& v) { return v.is_number_integer() && !v.is_number_unsigned(); }

// Checks one present, non-null value; returns the complaint or none.
// Record arrays are turned into objects in place.
std::optional<std::string> check(const ArgSpec& spec, json& v) {
  // Describes v as it is at the moment of the call, so it has to run before v is rewritten.
  const auto wrong = [&] { return fmt::format("{} erwartet, {} erhalten", expected_name(spec.type), describe(v)); };
  switch (spec.type) {
    case ArgType::Text:
    case ArgType::OptText:
      if (!v.is_string()) return wrong();
      return std::nullopt;
    case ArgType::Boolean:
    case ArgType::OptBoolean:
      if (!v.is_boolean()) return wrong();
      return std::nullopt;
    case ArgType::Integer:
    case ArgType::OptInteger:
      if (v.is_number_unsigned()) {
        // 9223372036854775807 still fits; 9223372036854775808 is refused, as the cast below would
        // turn it into a negative number.
        if (v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::string("Ganzzahl außerhalb des 64-Bit-Bereichs");
        v = static_cast<int64_t>(v.get<uint64_t>());
        return std::nullopt;
      }
      // A float is refused even when it is whole: 5.0 is reported as "Kommazahl".
      if (!is_i64(v)) return wrong();
      return std::nullopt;
    case ArgType::OptCount:
      if (v.is_number_unsigned()) return std::nullopt;
      if (is_i64(v) && v.get<int64_t>() >= 0) return std::nullopt;
      // For -3 the complaint quotes the number itself, because naming the type "Ganzzahl" would
      // not show what is wrong.
      if (is_i64(v)) return fmt::format("nicht-negative Ganzzahl erwartet, {} erhalten", v.get<int64_t>());
      return wrong();
    case ArgType::OptNumber:
      if (!v.is_number()) return wrong();
      return std::nullopt;
    case ArgType::OptTextList:
      if (!v.is_array()) return wrong();
      // An empty list passes; otherwise the first element that is not a string decides the
      // complaint.
      for (const auto& item : v)
        if (!item.is_string()) return fmt::format("Liste von Texten erwartet, Element vom Typ {}", describe(item));
      return std::nullopt;
    case ArgType::Record:
      // An object passes whatever its members are, and the array form below is checked only for
      // its length. Missing or mistyped members are for check_record to find.
      if (v.is_object()) return std::nullopt;
      if (v.is_array()) {
        // The array form names every member by its place, so it must have them all.
        if (v.size() != spec.fields.size())
          return fmt::format("Liste mit {} Werten erwartet, {} erhalten", spec.fields.size(), v.size());
        // Built apart from v, which is still being read. With the fields "a" and "b", the array
        // [1, null] becomes {"a": 1, "b": null}.
        json obj = json::object();
        for (size_t i = 0; i < v.size(); ++i) obj[std::string(spec.fields[i])] = v[i];
        v = std::move(obj);
        return std::nullopt;
      }
      return wrong();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_args(std::string_view command, std::span<const ArgSpec> specs, const json& payload,
                                     Args& out) {
  // Collected locally, so that out stays as it was when an argument fails. Only declared keys get
  // in; other members of the payload are dropped.
  json values = json::object();
  for (const ArgSpec& spec : specs) {
    const std::string key(spec.key);
    // A payload that is not an object counts as one without arguments: a required argument is then
    // reported missing, and optional ones stay absent.
    const json* given = payload.is_object() && payload.contains(key) ? &payload.at(key) : nullptr;
    std::optional<std::string> complaint;
    // Null is treated like a missing key. Such an optional argument is not stored, which is how
    // the opt_ accessors come to return none; OptCount alone stores its default instead.
    if (!given || given->is_null()) {
      if (!optional_type(spec.type)) complaint = "Wert fehlt";
      else if (spec.type == ArgType::OptCount) values[key] = spec.count_default;
    } else {
      // A copy, because check may rewrite the value and the payload is const.
      json v = *given;
      complaint = check(spec, v);
      if (!complaint) values[key] = std::move(v);
    }
    if (complaint) return invalid_argument_text(command, spec.key, *complaint);
  }
  out = Args(std::move(values));
  return std::nullopt;
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view complaint) {
  return fmt::format("Ungültiges Argument „{}“ für den Befehl „{}“: {}", key, command, complaint);
}

std::optional<std::string> check_record(const json& record, std::span<const FieldSpec> fields) {
  if (!record.is_object()) return std::string("Objekt erwartet");
  for (const FieldSpec& f : fields) {
    const auto it = record.find(std::string(f.key));
    const bool optional =
        f.type == FieldType::OptText || f.type == FieldType::OptNumber || f.type == FieldType::OptInteger;
    // As in read_args, null counts as missing.
    if (it == record.end() || it->is_null()) {
      if (optional) continue;
      return fmt::format("Feld „{}“ fehlt", f.key);
    }
    const bool text = f.type == FieldType::Text || f.type == FieldType::OptText;
    // The last branch takes Number and OptNumber, so integers pass there as well as floats. An
    // OptInteger must fit into signed 64 bits, but unlike in check the value keeps its stored
    // type, since the record is const.
    const bool fits = text                                 ? it->is_string()
                      : f.type == FieldType::Boolean       ? it->is_boolean()
                      : f.type == FieldType::OptInteger    ? is_i64(*it) || (it->is_number_unsigned() &&
                                                                             it->get<uint64_t>() <= uint64_t(INT64_MAX))
                                                           : it->is_number();
    if (!fits) {
      const char* expected = text                              ? "Text"
                             : f.type == FieldType::Boolean    ? "Wahrheitswert"
                             : f.type == FieldType::OptInteger ? "Ganzzahl"
                                                               : "Zahl";
      return fmt::format("Feld „{}“: {} erwartet, {} erhalten", f.key, expected, describe(*it));
    }
  }
  return std::nullopt;
}

// Null for a key that was not declared and for an optional argument that was missing or null. The
// pointer refers into values_ and must not outlive this object.
const json* Args::find(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : &*it;
}

// These three dereference without a test, so the key must be declared with a required type and
// read_args must have succeeded.
std::string Args::text(std::string_view key) const { return find(key)->get<std::string>(); }
int64_t Args::i64(std::string_view key) const { return find(key)->get<int64_t>(); }
bool Args::boolean(std::string_view key) const { return find(key)->get<bool>(); }

std::optional<int64_t> Args::opt_i64(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional(v->get<int64_t>()) : std::nullopt;
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional(v->get<std::string>()) : std::nullopt;
}
std::optional<bool> Args::opt_bool(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional(v->get<bool>()) : std::nullopt;
}
std::optional<double> Args::opt_number(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional(v->get<double>()) : std::nullopt;
}
std::optional<std::vector<std::string>> Args::opt_text_list(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional(v->get<std::vector<std::string>>()) : std::nullopt;
}
// Never absent for an OptCount, as read_args stores the default. That default must not be
// negative: -1 would be read here as 18446744073709551615.
uint64_t Args::count(std::string_view key) const { return find(key)->get<uint64_t>(); }
const json& Args::record(std::string_view key) const { return *find(key); }

std::expected<json, std::string> read_call_json(std::string_view text, std::string_view args_member) {
  // The member name last read at each depth: the path to where the reader is.
  std::vector<std::string> path;
  std::set<std::string> doubled;
  // How deep the argument names lie: 1 when they are members of the top-level object, 2 when they
  // are inside args_member.
  const size_t arg_depth = args_member.empty() ? 1 : 2;
  JsonReadOptions options;
  options.on_key = [&](int depth, const std::string& key) {
    // Shrinking drops the names of deeper levels when the reader comes back up. The depth must be
    // at least 1, or back() would have no element.
    path.resize(static_cast<size_t>(depth));
    path.back() = key;
  };
  options.on_duplicate = [&](int, const std::string&) {
    if (path.size() < arg_depth) return;
    if (arg_depth == 2 && path[0] != args_member) return;
    // Records the argument that holds the repetition, not the repeated name. With args_member
    // "args", the text {"args": {"a": {"x": 1, "x": 2}}} gives path[1], which is "a".
    doubled.insert(path[arg_depth - 1]);
  };
  auto read = read_json(text, options);
  if (!read) return read;
  json* args = &*read;
  if (!args_member.empty()) {
    const std::string member(args_member);
    args = read->is_object() && read->contains(member) ? &(*read)[member] : nullptr;
  }
  // The marks can be set only now that the tree exists. Each replaces the whole argument, so
  // neither of the two values remains; if the arguments are not an object, nothing is marked.
  if (args && args->is_object())
    for (const std::string& key : doubled) (*args)[key] = json(json::value_t::discarded);
  return read;
}

// Looks at one level only, so it needs the arguments object itself, where read_call_json puts the
// marks. nlohmann::json sorts its keys, so with "b" and "a" both doubled the answer is "a".
std::optional<std::string> doubled_argument(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  for (const auto& [key, value] : payload.items())
    if (value.is_discarded()) return key;
  return std::nullopt;
}

}  // namespace pw
