#include "system/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace pw::system {

namespace {

AppError io_error(int err, int* errno_out) {
  if (errno_out) *errno_out = err;
  return AppError::io(std::strerror(err));
}

}  // namespace

Result<std::filesystem::path> write_temporary_beside(const std::filesystem::path& target, std::string_view bytes,
                                                     unsigned mode, int* errno_out) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter++));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) return fail(io_error(errno, errno_out));
  }
  if (fd < 0) return fail(io_error(EEXIST, errno_out));

  int err = 0;
  for (size_t done = 0; done < bytes.size() && !err;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return fail(io_error(err, errno_out));
  }
  return tmp;
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes, unsigned mode,
                            int* errno_out) {
  auto tmp = write_temporary_beside(target, bytes, mode, errno_out);
  if (!tmp) return fail(tmp.error());
  if (::rename(tmp->c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return fail(io_error(err, errno_out));
  }
  return {};
}

}  // namespace pw::system
