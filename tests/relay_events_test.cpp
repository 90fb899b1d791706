// Cutting the relay's event stream into events: blocks, lines, names and
// data, pieces that split events and characters, and the size limit.
#include "relay/relay_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::relay {
namespace {

// Feeds the pieces in order and collects every event.
std::vector<RelayEvent> read_all(const std::vector<std::string>& pieces, bool* all_fit = nullptr) {
  RelayEventReader reader;
  std::vector<RelayEvent> out;
  bool fit = true;
  for (const auto& piece : pieces) {
    fit = reader.feed(piece) && fit;
    while (auto e = reader.next()) out.push_back(std::move(*e));
  }
  if (all_fit) *all_fit = fit;
  return out;
}

TEST(RelayEvents, BlocksBecomeEventsByTheirLines) {
  struct Case {
    std::string what, text;
    std::vector<std::pair<std::string, std::string>> events;  // name, data
  };
  const Case cases[] = {
      {"named", "event: scan\ndata: {\"code\":\"0042\"}\n\n", {{"scan", "{\"code\":\"0042\"}"}}},
      {"no event line", "data: x\n\n", {{"message", "x"}}},
      {"two data lines", "data: a\ndata:b\n\n", {{"message", "a\nb"}}},
      {"comments and id only", ": ping\nid: 7\n\n", {}},
      {"retry and unknown lines", "retry: 10\nfoo: bar\nevent:oauth\ndata:  {}\n\n", {{"oauth", "{}"}}},
      {"last event line wins, also an empty one", "event: scan\nevent:\ndata: 1\n\n", {{"", "1"}}},
      {"event name trimmed", "event:   ebay-notification \t\ndata: {}\n\n", {{"ebay-notification", "{}"}}},
      {"carriage returns", "event: scan\r\ndata: 5\r\n\n", {{"scan", "5"}}},
      {"CRLF pairs do not end an event", "data: 1\r\n\r\ndata: 2\n\n", {{"message", "1\n2"}}},
      {"empty data line", "data:\n\n", {{"message", ""}}},
      {"two events, one text", "event: a\ndata: 1\n\nevent: b\ndata: 2\n\n", {{"a", "1"}, {"b", "2"}}},
      {"no closing pair yet", "event: a\ndata: 1\n", {}},
      {"blank lines between events", "\n\n\n\ndata: 1\n\n", {{"message", "1"}}},
  };
  for (const auto& c : cases) {
    const auto events = read_all({c.text});
    ASSERT_EQ(events.size(), c.events.size()) << c.what;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, c.events[i].first) << c.what;
      EXPECT_EQ(events[i].data, c.events[i].second) << c.what;
    }
  }
}

TEST(RelayEvents, PiecesSplitEventsAndCharactersAnywhere) {
  const std::string text = "event: scan\ndata: {\"code\":\"Größe €\"}\n\nevent: oauth\ndata: {\"code\":\"x\"}\n\n";
  // Every split point, also inside "\n\n" and inside a multi-byte character.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= text.size(); cut2 += 7) {
      const auto events = read_all({text.substr(0, cut), text.substr(cut, cut2 - cut), text.substr(cut2)});
      ASSERT_EQ(events.size(), 2u) << cut << "/" << cut2;
      EXPECT_EQ(events[0].data, "{\"code\":\"Größe €\"}") << cut << "/" << cut2;
      EXPECT_EQ(events[1].name, "oauth");
    }
  }
  // An event over three pieces is there once the closing pair arrives.
  RelayEventReader reader;
  EXPECT_TRUE(reader.feed("event: sc"));
  EXPECT_TRUE(reader.feed("an\ndata: 1\n"));
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.feed("\n"));
  auto e = reader.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "scan");
}

TEST(RelayEvents, IllFormedBytesBecomeReplacementCharacters) {
  // A character cut short stays held back only while it can still be completed.
  const auto events = read_all({"data: a\xff", "b\xe2\x82", "x\n\n"});
  ASSERT_EQ(events.size(), 1u);
  const std::string& data = events[0].data;
  EXPECT_TRUE(
      data.starts_with("a\xef\xbf\xbd"
                       "b\xef\xbf\xbd"))
      << data;
  EXPECT_TRUE(data.ends_with("\xef\xbf\xbdx")) << data;
  EXPECT_EQ(data.find('\xe2'), std::string::npos) << "no stray byte of the cut character";
}

TEST(RelayEvents, AnEventBeyondOneMebibyteMakesTheStreamUnusable) {
  const std::string big(RelayEventReader::kMaxEventBytes, 'x');
  struct Case {
    std::string what;
    std::vector<std::string> pieces;
    bool fits;
    size_t events;
  };
  const Case cases[] = {
      // Exactly at the limit, still open: fits; the closing pair then gives it.
      {"open at the limit", {"data:" + big.substr(5)}, true, 0},
      {"open beyond the limit", {"data:" + big}, false, 0},
      {"beyond the limit in one piece, closed", {"data:" + big + "\n\n"}, false, 0},
      {"many small events add up to nothing", std::vector<std::string>(3000, "data: " + std::string(500, 'y') + "\n\n"),
       true, 3000},
      {"events before the oversized one still come", {"data: 1\n\ndata: " + big}, false, 1},
  };
  for (const auto& c : cases) {
    bool fits = true;
    const auto events = read_all(c.pieces, &fits);
    EXPECT_EQ(fits, c.fits) << c.what;
    EXPECT_EQ(events.size(), c.events) << c.what;
  }
}

}  // namespace
}  // namespace pw::relay
