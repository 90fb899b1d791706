#pragma once
// Command arguments: the page sends one JSON object with camelCase keys.
// The dispatcher reads every declared argument before a command runs; a
// command only ever sees arguments that passed.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

enum class ArgType {
  Text,         // a string
  Integer,      // an integer within signed 64 bits
  Boolean,      // true or false
  OptInteger,   // missing or null: none
  OptText,
  OptBoolean,
  OptNumber,    // an integer or a float
  OptTextList,  // an array of strings
  OptCount,     // a non-negative integer; missing or null: the default
  Record,       // an object, or an array of its field values in field order
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  int64_t count_default = 0;                       // OptCount
  std::span<const std::string_view> fields = {};  // Record: its field names in order
};

// Validated arguments of one call. Accessors cannot fail: the dispatcher
// checked every declared key before the command ran.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::json values) : values_(std::move(values)) {}

  std::string text(std::string_view key) const;
  int64_t i64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<int64_t> opt_i64(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_text_list(std::string_view key) const;
  uint64_t count(std::string_view key) const;
  // A record argument as an object with its snake_case fields.
  const nlohmann::json& record(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  nlohmann::json values_ = nlohmann::json::object();
};

// The members of a record argument (an address, a carton, a parcel) and the
// JSON type each must have. Optional members may be missing or null.
enum class FieldType { Text, OptText, Number, OptNumber, OptInteger, Boolean };
struct FieldSpec {
  std::string_view key;
  FieldType type;
};
// The first member that is missing or of the wrong JSON type, as a complaint;
// none when every member fits. Members of other names are ignored.
std::optional<std::string> check_record(const nlohmann::json& record, std::span<const FieldSpec> fields);
// The invalid-argument text of a command, as read_args words it.
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view complaint);

// Reads the declared arguments from a call's payload, in order. The first
// that fails gives the invalid-argument text naming key, command and cause.
std::optional<std::string> read_args(std::string_view command, std::span<const ArgSpec> specs,
                                     const nlohmann::json& payload, Args& out);

// Reads a call from the JSON text the page sent: the arguments are the
// members of the top-level object, or, with args_member, of that member of
// it. An argument holding a member name twice (at any depth) is kept as a
// discarded value, which the dispatcher refuses before any command runs: a
// command never acts on one of two values.
std::expected<nlohmann::json, std::string> read_call_json(std::string_view text, std::string_view args_member = {});
// The first argument of a call that read_call_json found doubled, if any.
std::optional<std::string> doubled_argument(const nlohmann::json& payload);

}  // namespace pw
