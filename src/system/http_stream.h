#pragma once
// Reading an answer's body as it arrives, for event streams that stay open.
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "system/http_client.h"

namespace pw::system::http {

// A request whose answer body is read piece by piece as it arrives (an event
// stream). Connecting has the connect time-out and the head of the answer
// must arrive within the whole-request time-out; the body then may stay
// silent for any length of time, while TCP keep-alive notices a peer that
// has gone. All work happens on the calling thread inside
// open() and next(): no code of the caller ever runs inside a libcurl
// callback. A stop request ends a wait at once with the error "abgebrochen".
class BodyStream {
 public:
  // Sends the request and waits for the head of the answer (status, headers).
  static std::expected<BodyStream, TransportError> open(const Request& request, std::stop_token stop);
  BodyStream(BodyStream&&) noexcept;
  BodyStream& operator=(BodyStream&&) noexcept;
  ~BodyStream();

  int status() const;

  // The bytes that arrived since the last call (waiting for at least one),
  // none when the body has ended cleanly, or the error that broke it.
  std::expected<std::optional<std::string>, TransportError> next(std::stop_token stop);

 private:
  struct Impl;
  explicit BodyStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::system::http
