#include "system/http_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "system/http_transfer.h"

namespace pw::system::http {

struct BodyStream::Impl {
  // Bytes waiting for the reader; above this the transfer is paused until
  // the reader has taken them, so a fast server cannot grow it without bound.
  static constexpr size_t kPauseAt = 256 * 1024;

  // Declared before the handle, so that it outlives the handle's cleanup.
  std::unique_ptr<curl_slist, CurlFree> header_list;
  std::unique_ptr<CURL, CurlFree> easy;
  CURLM* multi = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  Response head;        // status and headers of the final answer
  bool head_done = false;
  std::string pending;  // body bytes not yet handed out
  bool paused = false;
  std::optional<CURLcode> finished;

  ~Impl() {
    if (multi) {
      if (easy) curl_multi_remove_handle(multi, easy.get());
      curl_multi_cleanup(multi);
    }
  }

  static size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->pending.size() >= kPauseAt) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.append(data, size * count);
    return size * count;
  }

  static size_t on_stream_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->head.headers.clear();
      self->head.status = 0;
      if (auto space = line.find(' '); space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), self->head.status);
      }
    } else if (line.empty()) {
      // The end of a head; an interim answer (1xx) is followed by the real one.
      if (self->head.status >= 200) self->head_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      self->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  }

  // One round of transfer work, then the outcome of a finished transfer.
  void pump() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) finished = msg->data.result;
  }

  // Works until `ready` holds, the transfer ends, or stop is requested; a
  // stop wakes the wait at once.
  // How long one wait for the socket lasts at most; shorter while a
  // deadline is near.
  int poll_ms = 1000;

  template <class Ready>
  bool work_until(Ready ready, std::stop_token stop) {
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi); });
    while (true) {
      pump();
      if (ready() || finished) return true;
      if (stop.stop_requested()) return false;
      curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr);
      if (stop.stop_requested()) return false;
    }
  }

  TransportError failure() const {
    return TransportError{curl_error_text(finished.value_or(CURLE_OK)), finished == CURLE_OPERATION_TIMEDOUT};
  }
};

BodyStream::BodyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BodyStream::BodyStream(BodyStream&&) noexcept = default;
BodyStream& BodyStream::operator=(BodyStream&&) noexcept = default;
BodyStream::~BodyStream() = default;

std::expected<BodyStream, TransportError> BodyStream::open(const Request& request, std::stop_token stop) {
  global_init();
  auto d = std::make_unique<Impl>();
  d->easy.reset(curl_easy_init());
  d->multi = curl_multi_init();
  if (!d->easy || !d->multi) return std::unexpected(TransportError{"curl_easy_init failed"});
  CURL* c = d->easy.get();
  auto header_list = configure(c, request, d->errbuf);
  if (!header_list) return std::unexpected(header_list.error());
  d->header_list = std::move(*header_list);
  // No limit on the whole transfer: the body may stay silent for any
  // length of time. TCP keep-alive notices a peer that has gone.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Impl::on_stream_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, d.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Impl::on_stream_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, d.get());
  curl_multi_add_handle(d->multi, c);

  // The head of the answer is due within the whole-request time-out: a
  // server that accepts the connection and then says nothing must not keep
  // the caller waiting for ever.
  Impl& impl = *d;
  const auto due = std::chrono::steady_clock::now() + request.timeouts.total;
  bool late = false;
  auto head_or_late = [&] {
    late = !impl.head_done && std::chrono::steady_clock::now() >= due;
    return impl.head_done || late;
  };
  impl.poll_ms = static_cast<int>(std::clamp<int64_t>(request.timeouts.total.count() / 10, 10, 1000));
  if (!impl.work_until(head_or_late, stop)) return std::unexpected(stopped_error());
  if (late)
    return std::unexpected(TransportError{
        fmt::format("Operation timed out after {} milliseconds waiting for the answer", request.timeouts.total.count())});
  if (!impl.head_done) {
    // Ended before a complete head: that is no answer.
    if (impl.finished == CURLE_OK) return std::unexpected(TransportError{"Verbindung ohne Antwort beendet"});
    return std::unexpected(impl.failure());
  }
  impl.poll_ms = 1000;
  return BodyStream(std::move(d));
}

int BodyStream::status() const { return impl_->head.status; }

std::expected<std::optional<std::string>, TransportError> BodyStream::next(std::stop_token stop) {
  Impl& d = *impl_;
  if (d.pending.empty() && !d.finished) {
    if (!d.work_until([&d] { return !d.pending.empty(); }, stop)) return std::unexpected(stopped_error());
  }
  if (!d.pending.empty()) {
    std::string piece;
    piece.swap(d.pending);
    if (d.paused) {
      // Resuming may hand over the held-back bytes at once, into the empty buffer.
      d.paused = false;
      curl_easy_pause(d.easy.get(), CURLPAUSE_CONT);
    }
    return piece;
  }
  if (d.finished == CURLE_OK) return std::optional<std::string>{};
  return std::unexpected(d.failure());
}

}  // namespace pw::system::http
