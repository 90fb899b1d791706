#pragma once
// The relay's event stream (server-sent events) cut into events: bytes go
// in as they arrive, complete events come out in order.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pw::relay {

struct RelayEvent {
  std::string name;  // "message" when the event has no event line
  std::string data;  // its data lines joined with "\n"
};

class RelayEventReader {
 public:
  // The most text one event may take before its closing blank line: a relay
  // that never closes its event must not make the program read without end.
  static constexpr size_t kMaxEventBytes = 1024 * 1024;

  // Takes the next piece of the stream. The bytes are read as UTF-8 (a
  // character split between pieces is joined, ill-formed sequences become
  // U+FFFD). False when the event being received has outgrown
  // kMaxEventBytes: the stream is then unusable.
  bool feed(std::string_view bytes);

  // The next complete event, oldest first.
  std::optional<RelayEvent> next();

  // Forgets everything received (a new connection starts afresh).
  void reset();

 private:
  void cut_events();

  std::string split_char_;  // the start of a character whose rest has not arrived
  std::string text_;        // decoded text not yet cut into events
  std::deque<RelayEvent> ready_;
};

// One event block (the text before its blank line) as an event; none when
// the block carries no data line.
std::optional<RelayEvent> read_event_block(std::string_view block);

}  // namespace pw::relay
