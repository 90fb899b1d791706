/*
 * Takes accepted sockets through three stages: the gate's one thread polls them until a request
 * head is complete and judged, the pool gives admitted connections a thread, and the stream feeds
 * the HTTP layer. A descriptor has one owner at a time and is passed on together with the bytes
 * already received. The stream therefore judges the first head once more, and later heads on a
 * kept connection for the first time. Other threads reach the gate thread through a mutex-guarded
 * list and an eventfd. To end, the gate is stopped while the pool still exists, and the pool's
 * running jobs must end before the gate is destroyed.
 */
#include "shell/connection_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "logging/log.h"

namespace pw::shell {
namespace {

constexpr logging::Target kTarget{"shell::serve"};

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds until(SteadyClock::time_point deadline) {
  // Never negative, since poll takes a negative time-out as waiting without end. The cast drops
  // fractions: 0.4 ms left gives 0.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()));
}

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Leaves ip and port as the caller set them when the call fails or the address is not IPv4.
void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(in->sin_port);
}

}  // namespace

void refuse_and_close(int fd, int status, std::string_view text) {
  // MSG_NOSIGNAL below makes a peer that has already gone an ordinary send error; the SIGPIPE
  // raised otherwise ends the process by default.
  const std::string message = refusal_message(status, text);
  // A fresh socket's send buffer takes a small answer whole; a peer that
  // does not read loses it rather than holding anyone up.
  (void)::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  close_socket(fd);
}

// ---------------------------------------------------------------- pool

ConnectionPool::ConnectionPool(size_t max_threads, size_t without_token, size_t max_waiting,
                               std::chrono::milliseconds idle_end)
    : max_threads_(max_threads), without_token_(without_token), max_waiting_(max_waiting), idle_end_(idle_end) {}

ConnectionPool::~ConnectionPool() { shutdown(); }

// Counts the jobs that could start now; the caller holds mutex_. With a limit of 4 without token,
// 3 of them running, 5 more queued and 2 jobs with token, the result is 2 + min(5, 1) = 3. The
// comparison before the subtraction keeps the unsigned difference from wrapping.
size_t ConnectionPool::runnable_locked() const {
  const size_t free_without = without_token_ > running_without_token_ ? without_token_ - running_without_token_ : 0;
  return with_token_.size() + std::min(without_token_jobs_.size(), free_without);
}

bool ConnectionPool::submit(Job job, bool has_token) {
  std::lock_guard lock(mutex_);
  if (stopping_ || with_token_.size() + without_token_jobs_.size() >= max_waiting_) return false;
  // Ended threads stay in threads_ until they are joined, so they are removed before the size is
  // compared with the maximum.
  reap_locked();
  (has_token ? with_token_ : without_token_jobs_).push_back(std::move(job));
  // Compares with all runnable jobs, not just the new one: with one idle thread and one job
  // already queued for it, a second job makes 2 > 1 and starts a thread. At the maximum the job
  // stays queued for the next thread that gets free.
  if (runnable_locked() > idle_ && threads_.size() < max_threads_) {
    // The new thread first needs mutex_, which is held here, so it cannot finish before it is
    // entered in threads_.
    std::thread t([this] { work(); });
    const auto id = t.get_id();
    threads_.emplace(id, std::move(t));
  }
  ready_.notify_one();
  return true;
}

void ConnectionPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    // Waits for a runnable job rather than a queued one; jobs without token beyond their limit
    // would otherwise keep idle threads spinning.
    const bool woken =
        ready_.wait_for(lock, idle_end_, [this] { return stopping_ || runnable_locked() > 0; });
    --idle_;
    if (!woken || stopping_) break;  // idle for a while, or the server stops
    // Jobs with the token go first. If there are none, the wait's condition guarantees a job in
    // the other queue and a free place for it, so front() is valid.
    const bool own = !with_token_.empty();
    auto& queue = own ? with_token_ : without_token_jobs_;
    Job job = std::move(queue.front());
    queue.pop_front();
    if (!own) ++running_without_token_;
    lock.unlock();
    // An exception that left the thread function would terminate the whole program.
    try {
      job(true);
    } catch (const std::exception& e) {
      logging::error(kTarget, "Verbindung mit einer Ausnahme abgebrochen: {}", e.what());
    }
    // Destroys the job and what it captured while mutex_ is not held.
    job = nullptr;
    lock.lock();
    if (!own) {
      --running_without_token_;
      ready_.notify_one();  // a connection without the token may have waited for this place
    }
  }
  // A thread cannot join itself, so it leaves its id for the next submit. mutex_ is still held
  // here.
  finished_.push_back(std::this_thread::get_id());
}

void ConnectionPool::reap_locked() {
  for (const auto id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();  // it has left its loop and holds nothing
    threads_.erase(it);
  }
  finished_.clear();
}

// Queued jobs are run with false so that they close their sockets, while running ones are waited
// for. Must not be called from a job, whose thread would then join itself. A repeated call finds
// nothing left to do.
void ConnectionPool::shutdown() {
  std::map<std::thread::id, std::thread> threads;
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Threads and jobs are moved out so that joining happens without mutex_; the threads need it
    // to leave their loops, and joining under it would block forever.
    threads = std::move(threads_);
    threads_.clear();
    finished_.clear();
    for (auto* q : {&with_token_, &without_token_jobs_})
      while (!q->empty()) {
        left.push_back(std::move(q->front()));
        q->pop_front();
      }
  }
  ready_.notify_all();
  for (auto& job : left) job(false);
  for (auto& [id, t] : threads) t.join();
}

size_t ConnectionPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

// ---------------------------------------------------------------- stream

ConnectionStream::ConnectionStream(int fd, std::string received, CallerRules rules,
                                   std::chrono::seconds read_timeout, std::chrono::seconds write_timeout)
    : fd_(fd), buffer_(std::move(received)), rules_(rules), read_timeout_(read_timeout),
      write_timeout_(write_timeout) {
  begin_head();
}

// Starts a fresh deadline but keeps buffer_, which may already hold the start of the next request.
// To be called only once the previous body has been read, or its rest would be taken for a head.
void ConnectionStream::begin_head() {
  in_head_ = true;
  head_.clear();
  head_deadline_ = SteadyClock::now() + kHeadDeadline;
}

bool ConnectionStream::wait(short events, std::chrono::milliseconds limit) const {
  // poll also reports a hang-up or a socket error as ready, so the recv or send that follows meets
  // it.
  pollfd p{fd_, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool ConnectionStream::is_readable() const {
  // Bytes already in buffer_ have left the socket and poll cannot see them, so they are checked
  // first.
  return !dead_ && (offset_ < buffer_.size() || wait(POLLIN, read_timeout_));
}

bool ConnectionStream::is_writable() const { return !dead_ && wait(POLLOUT, write_timeout_); }

// Shuts the socket down but does not close it: the descriptor still belongs to whoever runs the
// connection, and its number must not be reused meanwhile. dead_ makes later reads and writes
// fail.
void ConnectionStream::refuse(int status, std::string_view text) {
  const std::string message = refusal_message(status, text);
  (void)::send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd_, SHUT_RDWR);
  dead_ = true;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (dead_) return -1;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
    // In a head the wait ends at the read time-out or the head's deadline, whichever is nearer;
    // with 2 s left, a 30 s time-out becomes 2 s. In a body each wait gets the full read time-out.
    const auto limit = in_head_ ? std::min<std::chrono::milliseconds>(read_timeout_, until(head_deadline_))
                                : std::chrono::milliseconds(read_timeout_);
    if (!wait(POLLIN, limit)) {
      // Only a head that has begun is answered with 408; a kept connection on which nothing
      // arrived just ends.
      if (in_head_ && SteadyClock::now() >= head_deadline_ && !head_.empty())
        refuse(408, "Zeitüberschreitung: Der Aufruf kam nicht rechtzeitig vollständig an.");
      return -1;
    }
    char chunk[16 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return n;
    buffer_.assign(chunk, static_cast<size_t>(n));
  }
  size_t n = std::min(size, buffer_.size() - offset_);
  if (in_head_) {
    // The head is handed over no further than its blank line, so that it
    // is judged before the first byte after it is read.
    const size_t before = head_.size();
    head_.append(buffer_, offset_, n);
    // The blank line may be split between two reads, so the search steps back three bytes. With 10
    // bytes ending in "\r\n\r" and "\n" next, it starts at 7, finds the end there, and makes
    // head_size 11 and n 1.
    const size_t from = before >= 3 ? before - 3 : 0;
    const size_t end = head_.find("\r\n\r\n", from);
    if (end != std::string::npos) {
      const size_t head_size = end + 4;
      n = head_size - before;
      head_.resize(head_size);
      in_head_ = false;
      // Judged before the head's last bytes are copied out, so the HTTP layer never sees a refused
      // head complete. Bytes behind the head stay in buffer_ for the next read.
      const HeadVerdict verdict = judge_head(head_, rules_);
      if (verdict.status != 0) {
        refuse(verdict.status, verdict.text);
        return -1;
      }
    } else if (head_.size() > kMaxHeadBytes) {
      refuse(431, fmt::format("Kopfzeilen zu groß: höchstens {} KiB.", kMaxHeadBytes / 1024));
      return -1;
    }
  }
  std::memcpy(ptr, buffer_.data() + offset_, n);
  offset_ += n;
  return static_cast<ssize_t>(n);
}

// May send fewer bytes than asked; the count returned tells the caller where to go on.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (dead_ || !is_writable()) return -1;
  ssize_t n;
  do {
    n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const { address_of(fd_, true, ip, port); }
void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const { address_of(fd_, false, ip, port); }

// ---------------------------------------------------------------- gate

HeadGate::HeadGate(CallerRules rules, ConnectionPool& pool, Serve serve, size_t max_waiting)
    : rules_(rules), pool_(pool), serve_(std::move(serve)), max_waiting_(max_waiting) {
  // Created before the thread that polls it. Non-blocking, so that draining it in loop() ends at
  // an empty counter instead of waiting.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { loop(); });
}

HeadGate::~HeadGate() {
  // The thread is joined before wake_fd_ is closed, so the loop never polls a closed descriptor.
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HeadGate::take(int fd) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close_socket(fd);
      return;
    }
    incoming_.push_back(fd);
  }
  // Written after the descriptor is in the list, so the woken loop finds it there. Several writes
  // before the loop wakes add up to a single wake-up.
  const uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

void HeadGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  const uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void HeadGate::hand_on(Waiting& w, bool has_token) {
  const int fd = w.fd;
  // The job reaches serve_ through `this`, so the gate must outlive every job the pool runs. fd is
  // copied: when the pool refuses the job, it is dropped without running and the socket is closed
  // here, once.
  auto job = [this, fd, received = std::move(w.received), has_token](bool run) mutable {
    if (run)
      serve_(fd, std::move(received), has_token);
    else
      close_socket(fd);
  };
  if (!pool_.submit(std::move(job), has_token))
    refuse_and_close(fd, 503, "Zu viele gleichzeitige Verbindungen. Bitte gleich erneut versuchen.");
}

bool HeadGate::advance(Waiting& w) {
  char chunk[4096];
  // Allows one byte beyond the limit, which is how an oversized head shows itself. The result is
  // at least 1, so a recv of 0 can only mean that the peer has closed.
  const size_t room = kMaxHeadBytes + 1 - std::min(w.received.size(), kMaxHeadBytes);
  const ssize_t n = ::recv(w.fd, chunk, std::min(sizeof chunk, room), MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close_socket(w.fd);
    return true;
  }
  if (n < 0) return false;
  w.received.append(chunk, static_cast<size_t>(n));
  // Bytes after the head, such as the start of a body, are not judged but travel along in
  // `received`. A head of exactly the limit passes; one byte more is refused with 431.
  if (const auto end = head_end(w.received); end && *end <= kMaxHeadBytes) {
    const HeadVerdict verdict = judge_head(std::string_view(w.received).substr(0, *end), rules_);
    if (verdict.status != 0)
      refuse_and_close(w.fd, verdict.status, verdict.text);
    else
      hand_on(w, verdict.has_token);
    return true;
  }
  if (w.received.size() > kMaxHeadBytes) {
    refuse_and_close(w.fd, 431, fmt::format("Kopfzeilen zu groß: höchstens {} KiB.", kMaxHeadBytes / 1024));
    return true;
  }
  return false;
}

void HeadGate::loop() {
  std::vector<pollfd> fds;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      for (int fd : incoming_) {
        // The oldest waiting head makes room: it has had the most time.
        if (waiting_.size() >= max_waiting_) {
          close_socket(waiting_.front().fd);
          waiting_.pop_front();
        }
        // The deadline is set once and not moved by later bytes, so a head sent byte by byte gets
        // no more time than any other.
        waiting_.push_back({fd, {}, SteadyClock::now() + kHeadDeadline});
      }
      incoming_.clear();
    }
    // Entry 0 is the wake-up descriptor, so waiting_[i] belongs to fds[i + 1]; waiting_ must not
    // change between here and the evaluation below.
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    auto timeout = std::chrono::milliseconds(1000);
    for (const auto& w : waiting_) {
      fds.push_back({w.fd, POLLIN, 0});
      // The extra millisecond makes up for the rounding down in until(); without it the last
      // fraction before a deadline would be spent in polls of 0 ms.
      timeout = std::min(timeout, until(w.deadline) + std::chrono::milliseconds(1));
    }
    const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    if (rc < 0 && errno != EINTR) {
      logging::error(kTarget, "Warten auf Verbindungen fehlgeschlagen: {}", std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    uint64_t drained;
    while (::read(wake_fd_, &drained, sizeof drained) > 0) {
    }
    const auto now = SteadyClock::now();
    std::deque<Waiting> still;
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Waiting& w = waiting_[i];
      const short revents = rc > 0 ? fds[i + 1].revents : 0;
      // Input is taken before the deadline is checked, so a head completed just in time is still
      // served. Those left keep their order, and the front stays the oldest.
      if (revents != 0 && advance(w)) continue;
      if (now >= w.deadline) {
        refuse_and_close(w.fd, 408, "Zeitüberschreitung: Der Aufruf kam nicht rechtzeitig vollständig an.");
        continue;
      }
      still.push_back(std::move(w));
    }
    waiting_ = std::move(still);
  }
  for (auto& w : waiting_) close_socket(w.fd);
  waiting_.clear();
  // take() may have added sockets after the last pass. Once stopping_ is set it closes new ones
  // itself, so none is left behind.
  std::lock_guard lock(mutex_);
  for (int fd : incoming_) close_socket(fd);
  incoming_.clear();
}

}  // namespace pw::shell
