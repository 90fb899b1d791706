#pragma once
// The one error type of the program's own operations. Every failing command
// hands the page the German text of its AppError; there are no error codes.
#include <expected>
#include <string>
#include <string_view>

namespace pw {

class AppError {
 public:
  enum class Kind { Db, Io, Credential, Other };

  static AppError db(std::string detail) { return {Kind::Db, std::move(detail)}; }
  static AppError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static AppError credential(std::string detail) { return {Kind::Credential, std::move(detail)}; }
  // A complete German message, shown unchanged.
  static AppError other(std::string message) { return {Kind::Other, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The library's or operating system's own text (or the message for Other).
  const std::string& detail() const { return detail_; }
  // The text shown to the user and written to the log.
  std::string text() const;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// Ends the process at once: the message goes to standard error, nothing is
// cleaned up and nothing reaches the log file.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace pw
