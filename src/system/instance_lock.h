#pragma once
// One program per data folder: two programs on one folder would each run a
// sync worker and a print queue, and every label would print twice. The
// program holds an exclusive lock on a file in the folder for its life; the
// system releases it when the process ends, however it ends.
#include <filesystem>
#include <optional>

namespace pw::system {

class InstanceLock {
 public:
  // The lock on <data_dir>/parcelwren.lock, or none when another process
  // holds it. A folder where the file cannot be opened at all is not
  // refused here: the setup step reports that folder's problem itself.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pw::system
