#pragma once
// The log file: logs/app.log in the data directory, one generation kept as
// app.1.log. Every line also goes to standard error.
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pw::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr uintmax_t kRotateBytes = 2 * 1024 * 1024;

class FileLogger {
 public:
  explicit FileLogger(std::filesystem::path path);
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // The program's own targets pass from INFO up, everything else from WARN up.
  static bool enabled(Level level, std::string_view target);
  void log(Level level, std::string_view target, std::string_view message);

  // Closes the current file and writes to `path` from the next line on.
  void move_to(std::filesystem::path path);

  std::filesystem::path path() const;
  std::filesystem::path rotated_path() const;

 private:
  void open_file();  // with mutex_ held
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  int fd_ = -1;
};

// One line: "YYYY-MM-DD HH:MM:SS LEVEL target — message" (no line feed); the
// message is cut to kMaxMessageChars and its control characters are escaped
// (escape_controls: \n, \r, \t, \x1b, \u009b, …).
std::string format_line(std::string_view time, Level level, std::string_view target, std::string_view message);
// Drops leading "parcelwren_lib::", then leading "parcelwren::".
std::string_view strip_target(std::string_view target);

// Creates logs/, installs the process-wide logger and writes the start line.
void init_logging(const std::filesystem::path& data_dir);
// The installed logger, or null before init_logging.
FileLogger* installed_logger();

// The log target of one of the program's own modules, given as its module
// path ("shipping::purchase") and spelled "parcelwren_lib::shipping::purchase"
// here and nowhere else: the file takes the program's own lines from INFO up
// only under that prefix, so a module that spelled its target by hand could
// lose its INFO lines without anyone noticing. Built at compile time; a path
// that already carries the prefix, or an empty one, does not compile.
class Target {
 public:
  static constexpr std::string_view kPrefix = "parcelwren_lib::";
  static constexpr size_t kMaxChars = 64;
  // Whether `module` is a module path: not empty, not spelled with the
  // prefix already, and short enough for the prefix in front of it.
  static constexpr bool is_module_path(std::string_view module) {
    return !module.empty() && !module.starts_with("parcelwren") && kPrefix.size() + module.size() <= kMaxChars;
  }
  consteval Target(const char* module) : Target(std::string_view(module)) {}
  consteval Target(std::string_view module) : Target(Spell{}, module) {
    if (!is_module_path(module)) throw "a log target is a module path such as \"shipping::purchase\"";
  }
  // The same target for a module path known only at run time (a check over
  // the paths the sources name); none for a text that is no module path.
  static constexpr std::optional<Target> of_module(std::string_view module) {
    if (!is_module_path(module)) return std::nullopt;
    return Target(Spell{}, module);
  }
  constexpr std::string_view view() const { return {text_.data(), size_}; }

 private:
  struct Spell {};
  // The one place the prefix is put in front; the callers have checked the path.
  constexpr Target(Spell, std::string_view module) {
    if (!is_module_path(module)) return;
    for (char c : kPrefix) text_[size_++] = c;
    for (char c : module) text_[size_++] = c;
  }
  std::array<char, kMaxChars> text_{};
  size_t size_ = 0;
};

void write(Level level, const Target& target, std::string_view message);

// Longest message a line carries; a longer one (a server's answer quoted
// whole) is cut and marked, so one reply cannot flood the file.
inline constexpr size_t kMaxMessageChars = 8 * 1024;

template <class... A>
void error(const Target& target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(const Target& target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(const Target& target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace pw::logging
