/*
 * Turns stop signals into ordinary function calls: a handler writes the signal's number as one
 * byte into a pipe, and a watcher thread polls that pipe and calls back once per byte. The pipe is
 * shared by the whole process and stays open, while a StopSignals object owns its wake pipe and
 * its thread. Threads are expected to have the signals blocked beforehand; the watcher unblocks
 * them for itself.
 */
#include "system/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace pw::system {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

void on_signal_in_handler(int signo) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

void install(void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) sigaction(s, &sa, nullptr);
}

}  // namespace

StopSignals::StopSignals(std::function<void(int signo)> on_signal) {
  // The pipe must exist before handlers that write to it. Being non-blocking, it cannot hang the
  // handler when full, and the watcher's read loop ends once it is drained.
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  install(on_signal_in_handler);
  watcher_ = std::jthread([on_signal = std::move(on_signal), wake = wake_[0]](std::stop_token stop) {
    unblock_stop_signals();
    while (!stop.stop_requested()) {
      // The end of the watcher wakes the wait at once (the program's end
      // waits for it); without a wake pipe it looks every 200 ms.
      pollfd p[2] = {{g_pipe[0], POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(p, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : 200) <= 0 || !(p[0].revents & POLLIN)) continue;
      unsigned char byte = 0;
      while (::read(g_pipe[0], &byte, 1) == 1) on_signal(byte);
    }
  });
}

StopSignals::~StopSignals() {
  install(SIG_DFL);
  if (watcher_.joinable()) {
    watcher_.request_stop();
    if (wake_[1] >= 0) {
      const unsigned char byte = 0;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
    // The watcher polls wake_[0] until it ends, so the descriptors are closed only after the join.
    watcher_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void block_stop_signals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

const char* signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "Signal";
}

}  // namespace pw::system
