#pragma once
// A CUPS scheduler that takes every connection and never answers: a printer
// look-up waits until its time-out (a slow command, as a scheduler on a
// stalled network makes it). CUPS_SERVER names it while the object lives,
// for the process and the programs it starts. release() ends every wait at
// once: the connections waiting on it are reset, and later ones refused.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace pw::test {

class SilentCups {
 public:
  // The socket is made in `dir`.
  explicit SilentCups(const std::filesystem::path& dir) : path_((dir / "silent-cups.sock").string()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path_);
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // a program the test starts must not keep it open
    ::unlink(path_.c_str());                                 // left by a run that ended without its destructors
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("silent scheduler at " + path_ + ": " + std::strerror(errno));
    if (const char* old = std::getenv("CUPS_SERVER")) saved_ = old;
    ::setenv("CUPS_SERVER", path_.c_str(), 1);
  }
  ~SilentCups() {
    release();
    if (saved_)
      ::setenv("CUPS_SERVER", saved_->c_str(), 1);
    else
      ::unsetenv("CUPS_SERVER");
  }
  SilentCups(const SilentCups&) = delete;
  SilentCups& operator=(const SilentCups&) = delete;

  void release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::optional<std::string> saved_;
};

}  // namespace pw::test
