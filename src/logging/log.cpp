#include "logging/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <memory>

#include "config/app_config.h"
#include "core/text.h"
#include "core/time_text.h"

namespace pw::logging {
namespace {

// Installed by the setup step and never freed: any thread may still be
// logging through it. A later init for another folder (tests) moves this one
// logger to that folder's file.
std::atomic<FileLogger*> g_logger{nullptr};
std::atomic<Level> g_max_level{Level::Trace};  // read by every thread

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::filesystem::path rotated_of(const std::filesystem::path& path) { return path.parent_path() / "app.1.log"; }

std::string_view strip_all(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

std::string_view strip_target(std::string_view target) {
  return strip_all(strip_all(target, "parcelwren_lib::"), "parcelwren::");
}

std::string format_line(std::string_view time, Level level, std::string_view target, std::string_view message) {
  // A message may carry outside text (an order id, a tracking number, a
  // server's answer): it is cut first, then every control character in it is
  // escaped, so it can neither forge a record of its own nor rewrite what a
  // terminal showing the log or standard error displays.
  const std::string escaped = escape_controls(message.size() > kMaxMessageChars ? clip_text(message, kMaxMessageChars)
                                                                                 : message);
  return fmt::format("{} {:<5} {} — {}", time, level_name(level), strip_target(target), escaped);
}

FileLogger::FileLogger(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(mutex_);
  open_file();
}

FileLogger::~FileLogger() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path FileLogger::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::filesystem::path FileLogger::rotated_path() const { return rotated_of(path()); }

void FileLogger::move_to(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  path_ = std::move(path);
  open_file();
}

void FileLogger::open_file() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool FileLogger::enabled(Level level, std::string_view target) {
  const Level floor = target.starts_with("parcelwren") ? Level::Info : Level::Warn;
  return level <= floor;
}

void FileLogger::log(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  std::string line = format_line(now_timestamp(), level, target, message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);

  std::lock_guard lock(mutex_);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  if (!ec && size >= kRotateBytes) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const auto rotated = rotated_of(path_);
    std::filesystem::remove(rotated, ec);
    std::filesystem::rename(path_, rotated, ec);
    open_file();
  }
  if (fd_ < 0) open_file();
  if (fd_ < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the line is lost for the file; nothing is reported
    p += n;
    left -= static_cast<size_t>(n);
  }
}


void init_logging(const std::filesystem::path& data_dir) {
  const auto logs = data_dir / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);  // a failure leaves stderr only
  const auto path = logs / "app.log";
  if (FileLogger* current = g_logger.load(); !current) {
    g_logger = new FileLogger(path);
  } else if (current->path() != path) {
    current->move_to(path);
  }
  g_max_level = Level::Info;
  info("logging", "App gestartet (Version {}, {} {})", config::kVersion, config::os_name(),
       config::arch_name());
}

FileLogger* installed_logger() { return g_logger.load(); }

void write(Level level, const Target& module, std::string_view message) {
  if (level > g_max_level) return;
  const std::string_view target = module.view();
  if (FileLogger* logger = g_logger.load()) {
    logger->log(level, target, message);
  } else if (FileLogger::enabled(level, target)) {
    const auto line = format_line(now_timestamp(), level, target, message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace pw::logging
