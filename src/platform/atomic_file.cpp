/*
 * Replaces a file in one step: the bytes go to a uniquely named neighbour, are synced, and only
 * then take over the target's name.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pw::platform {
namespace fs = std::filesystem;

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  // Unique per process and call: two writers of one target never share a
  // temporary file.
  static std::atomic<unsigned> serial{0};
  // For "a.pdf" in process 4711 the first call gives "a.pdf.4711-0.tmp". Staying in the target's
  // folder keeps the rename within one file system.
  const fs::path tmp = fs::path(path) += fmt::format(".{}-{}.tmp", ::getpid(), serial.fetch_add(1));
  const auto io_error = [](const fs::path& p, std::string_view why) {
    return AppError::io(fmt::format("{}: {}", p.string(), why));
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(io_error(tmp, std::strerror(errno)));
  std::string_view rest = bytes;
  int err = 0;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // write() may take fewer bytes than offered: after 60 of 100, the loop goes on with the last
    // 40.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closes after a failed write too, and keeps the first error as the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  std::error_code ignored;
  if (err != 0) {
    fs::remove(tmp, ignored);
    return fail(io_error(tmp, std::strerror(err)));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ignored);
    return fail(io_error(path, ec.message()));
  }
  return {};
}

}  // namespace pw::platform
