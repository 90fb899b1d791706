/*
 * Puts the bytes into a hidden file in the target's own folder, syncs them and only then renames
 * that file over the target, so whoever opens the target finds the old content or the new, not a
 * mixture. Sharing a folder keeps both names on one file system, which rename needs. The writer
 * and the sweep for abandoned files rely on the same name pattern, so a change to one needs the
 * same change in the other.
 */
#include "system/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace pw::system {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// ".NAME.tmp-PID-N" with digits for PID and N.
bool is_temporary_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  const size_t mark = name.rfind(kTemporaryMark);
  // Below 2 there would be no NAME after the leading dot: ".a.tmp-12-0" has its mark at 2.
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view tail = name.substr(mark + kTemporaryMark.size());
  const size_t dash = tail.find('-');
  auto digits = [](std::string_view t) {
    return !t.empty() && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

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
    tmp = target.parent_path() / ("." + target.filename().string() + std::string(kTemporaryMark) +
                                  std::to_string(getpid()) + "-" +
                                  std::to_string(counter++));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    // EEXIST means another file holds this PID and number, perhaps from a killed process whose PID
    // came round again; the next number is tried.
    if (fd < 0 && errno != EEXIST) return fail(io_error(errno, errno_out));
  }
  if (fd < 0) return fail(io_error(EEXIST, errno_out));

  int err = 0;
  for (size_t done = 0; done < bytes.size() && !err;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // After EINTR both err and done stay unchanged, so the same piece is written again.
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
    // Kept before unlink, which may overwrite errno.
    const int err = errno;
    ::unlink(tmp->c_str());
    return fail(io_error(err, errno_out));
  }
  return {};
}

size_t remove_abandoned_temporaries(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, hence the separate test for a symbolic link.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!is_temporary_name(it->path().filename().string())) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

}  // namespace pw::system
