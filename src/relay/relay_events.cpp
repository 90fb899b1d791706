#include "relay/relay_events.h"

#include "core/text.h"

namespace pw::relay {
namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// cannot start one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes at the end of `bytes` begin a character that the next
// piece completes: a lead byte followed only by continuation bytes, fewer
// than the lead asks for.
size_t incomplete_tail(std::string_view bytes) {
  const size_t look = std::min<size_t>(bytes.size(), 3);
  for (size_t back = 1; back <= look; ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = sequence_length(c);
    return need > back ? back : 0;
  }
  return 0;
}

// The text after its leading white space.
std::string_view without_leading_space(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<size_t>(trimmed.data() - text.data()));
}

}  // namespace

bool RelayEventReader::feed(std::string_view bytes) {
  std::string joined = std::move(split_char_);
  split_char_.clear();
  joined.append(bytes);
  const size_t hold = incomplete_tail(joined);
  split_char_ = joined.substr(joined.size() - hold);
  joined.resize(joined.size() - hold);
  if (valid_utf8(joined))
    text_ += joined;
  else
    text_ += repair_utf8(joined);
  cut_events();
  return text_.size() + split_char_.size() <= kMaxEventBytes;
}

void RelayEventReader::cut_events() {
  size_t start = 0;
  for (size_t end = text_.find("\n\n"); end != std::string::npos; end = text_.find("\n\n", start)) {
    const std::string_view block(text_.data() + start, end - start);
    // An event that arrived whole in one piece is held to the same limit.
    if (block.size() > kMaxEventBytes) {
      text_.erase(0, start);
      return;
    }
    if (auto event = read_event_block(block)) ready_.push_back(std::move(*event));
    start = end + 2;
  }
  text_.erase(0, start);
}

std::optional<RelayEvent> RelayEventReader::next() {
  if (ready_.empty()) return std::nullopt;
  RelayEvent event = std::move(ready_.front());
  ready_.pop_front();
  return event;
}

void RelayEventReader::reset() {
  split_char_.clear();
  text_.clear();
  ready_.clear();
}

std::optional<RelayEvent> read_event_block(std::string_view block) {
  RelayEvent event{"message", {}};
  bool has_data = false;
  while (true) {
    const size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with(':')) {
      // a comment or nothing
    } else if (line.starts_with("event:")) {
      event.name = std::string(trim_unicode(line.substr(6)));
    } else if (line.starts_with("data:")) {
      if (has_data) event.data += '\n';
      event.data += without_leading_space(line.substr(5));
      has_data = true;
    }
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
  if (!has_data) return std::nullopt;
  return event;
}

}  // namespace pw::relay
