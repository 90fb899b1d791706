// Money, text and time helpers, and the error texts the user sees.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stop_token>
#include <thread>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/money.h"
#include "core/text.h"
#include "core/time_text.h"
#include "test_support.h"

namespace pw {
namespace {

TEST(ParseAmount, ReadsStoredMoneyTexts) {
  const struct {
    const char* text;
    int64_t cents;
  } cases[] = {
      {"87.50", 8750}, {"12,5", 1250},   {"12,05", 1205},    {"12", 1200},          {"12.", 1200},
      {",99", 99},     {"0.999", 99},    {"-3,20", -320},    {"   -3,20", -320},    {"3,20-", 320},
      {"1.234,56", 123}, {"EUR 45,00", 4500}, {"", 0},       {"abc", 0},            {"1.2.3", 100},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_amount(c.text), c.cents) << c.text;
}

TEST(FormatCentsDecimal, WritesPlainDecimal) {
  const struct {
    int64_t cents;
    const char* text;
  } cases[] = {{0, "0.00"}, {5, "0.05"}, {-5, "-0.05"}, {123456, "1234.56"}, {-100, "-1.00"},
               {INT64_MIN, "-92233720368547758.08"}};
  for (const auto& c : cases) EXPECT_EQ(format_cents_decimal(c.cents), c.text) << c.cents;
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars("abc", 5), "abc");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(truncate_chars("äöü", 2), "äö");
  EXPECT_EQ(truncate_chars("a😀b", 2), "a😀");
  EXPECT_TRUE(valid_utf8(truncate_chars("😀😀😀", 1)));
  EXPECT_EQ(truncate_chars("\xE2" "abc", 2), "\xE2" "a");  // a byte that is no UTF-8 is one character
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode("  geheim \n"), "geheim");
  EXPECT_EQ(trim_unicode("\u00a0\u3000wert\u2009"), "wert");
  EXPECT_EQ(trim_unicode("a b"), "a b");
  EXPECT_EQ(trim_unicode(" \t\r\n"), "");
  EXPECT_EQ(trim_unicode("ä"), "ä");
}

TEST(RepairUtf8, ReplacesIllFormedBytes) {
  EXPECT_EQ(repair_utf8("ok"), "ok");
  EXPECT_EQ(repair_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(valid_utf8("\xC0\xAF"));  // overlong
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));  // surrogate
}

TEST(Timestamps, ParseAcceptsStoredFormAndRfc3339Only) {
  using namespace std::chrono;
  const auto day = sys_days{2025y / March / 7};
  const struct {
    const char* text;
    std::optional<sys_seconds> expected;
  } cases[] = {
      {"2025-03-07 18:04:59", day + 18h + 4min + 59s},
      {"2025-03-07T18:04:59+01:00", day + 17h + 4min + 59s},
      {"2025-03-07T18:04:59Z", day + 18h + 4min + 59s},
      {"2025-03-07T18:04:59.123-02:30", day + 20h + 34min + 59s},
      {"2025-03-07 18:04", std::nullopt},
      {"2025-03-07", std::nullopt},
      {"2025-03-07T18:04:59", std::nullopt},
      {"2025-02-30 10:00:00", std::nullopt},
      {"2025-03-07 18:04:59 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.expected) << c.text;
}

TEST(Timestamps, FormatDropsFractionsWithoutRounding) {
  using namespace std::chrono;
  const auto t = sys_days{2025y / March / 7} + 18h + 4min + 59s + 999ms;
  EXPECT_EQ(format_timestamp(t), "2025-03-07 18:04:59");
}

TEST(AppErrorText, EachKindHasItsGermanText) {
  EXPECT_EQ(AppError::db("UNIQUE constraint failed: buyers.account_id").text(),
            "Datenbankfehler: UNIQUE constraint failed: buyers.account_id. Bitte die App neu starten — bleibt der "
            "Fehler, den Diagnose-Export an den Support schicken.");
  EXPECT_EQ(AppError::io("Permission denied").text(),
            "Dateizugriff fehlgeschlagen: Permission denied. Bitte prüfen, ob genug Speicherplatz frei ist und die "
            "App Schreibrechte hat.");
  EXPECT_EQ(AppError::credential("no service").text(),
            "Schlüsselbund-Zugriff fehlgeschlagen: no service. Bitte den Zugriff auf den Schlüsselbund erlauben, "
            "wenn das System danach fragt.");
  EXPECT_EQ(AppError::other("Name muss 1 bis 80 Zeichen lang sein.").text(), "Name muss 1 bis 80 Zeichen lang sein.");
}

TEST(JsonOutput, FloatsInShortestFormAndMembersInOrder) {
  Json j = Json::object();
  j["zeta"] = json_f32(101.6f);
  j["alpha"] = json_f32(5.0f);
  j["nan"] = json_f32(std::numeric_limits<float>::quiet_NaN());
  j["text"] = "ä\"";
  EXPECT_EQ(to_compact(j), R"({"zeta":101.6,"alpha":5.0,"nan":null,"text":"ä\""})");
}

// The one builder of a record's JSON: members in the order added, an absent
// optional value as null, and what it is given moved or copied as it stands.
TEST(JsonOutput, RecordBuiltMemberByMemberKeepsTheOrder) {
  Json nested = Json::array({1, 2});
  const Json j = JsonObject(4)
                     .add("zeta", int64_t{3})
                     .add("missing", std::optional<std::string>())
                     .add("present", std::optional<double>(2.5))
                     .add("list", std::move(nested))
                     .take();
  EXPECT_EQ(to_compact(j), R"({"zeta":3,"missing":null,"present":2.5,"list":[1,2]})");
}

// Answers of servers and stored records read member by member: a member that
// is missing, null or of another kind reads as none, as does every member of
// a value that is no object or is not there at all; reading never throws.
TEST(JsonMembers, MissingOrMistypedMembersReadAsNone) {
  const auto doc = nlohmann::json::parse(R"({
    "text": "Ware", "empty": "", "null": null, "number": 12, "negative": -5, "fraction": 3.5,
    "huge": 9223372036854775808, "max": 9223372036854775807, "digits": "12",
    "object": {"inner": "tief"}, "list": [1], "flag": true})");
  const struct {
    const char* key;
    std::optional<std::string> text, non_empty;
    std::optional<int64_t> number;
    bool object, array;
  } cases[] = {
      {"text", "Ware", "Ware", {}, false, false},
      {"empty", "", {}, {}, false, false},
      {"null", {}, {}, {}, false, false},
      {"number", {}, {}, 12, false, false},
      {"negative", {}, {}, -5, false, false},
      {"fraction", {}, {}, {}, false, false},
      {"huge", {}, {}, {}, false, false},
      {"max", {}, {}, INT64_MAX, false, false},
      {"digits", "12", "12", {}, false, false},
      {"object", {}, {}, {}, true, false},
      {"list", {}, {}, {}, false, true},
      {"flag", {}, {}, {}, false, false},
      {"absent", {}, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(string_member(doc, c.key), c.text);
    EXPECT_EQ(non_empty_string_member(doc, c.key), c.non_empty);
    EXPECT_EQ(int_member(doc, c.key), c.number);
    EXPECT_EQ(object_member(doc, c.key) != nullptr, c.object);
    EXPECT_EQ(array_member(doc, c.key) != nullptr, c.array);
    EXPECT_EQ(member(doc, c.key) != nullptr, std::string_view(c.key) != "absent");
  }
  // Chained through members that are there, that are missing and that are no object.
  EXPECT_EQ(string_member(member(doc, "object"), "inner"), "tief");
  EXPECT_EQ(string_member(member(member(doc, "absent"), "deeper"), "inner"), std::nullopt);
  EXPECT_EQ(member(member(doc, "list"), "inner"), nullptr);
  EXPECT_EQ(string_member(nlohmann::json::array({"text"}), "text"), std::nullopt);
  EXPECT_EQ(int_member(nullptr, "number"), std::nullopt);
}

// JSON from outside: hostile shapes are refused or repaired, never fatal.
TEST(ReadJson, HostileInputIsRefusedOrRepaired) {
  const struct {
    std::string text;
    std::optional<std::string> value;  // the value's compact form; none: refused
    const char* reason_part = "";
  } cases[] = {
      {R"({"a":[1,2]})", R"({"a":[1,2]})"},
      {std::string(63, '[') + std::string(63, ']'), std::string(63, '[') + std::string(63, ']')},
      {std::string(65, '[') + std::string(65, ']'), std::nullopt, "mehr als 64 Ebenen"},
      {std::string(100'000, '[') + std::string(100'000, ']'), std::nullopt, "mehr als 64 Ebenen"},
      {std::string(100'000, '{'), std::nullopt, ""},  // deep and broken
      {R"({"t":"\ud800"})", R"({"t":"\ufffd"})"},             // lone high surrogate
      {R"({"t":"a\udc00b"})", R"({"t":"a\ufffdb"})"},         // lone low surrogate
      {R"({"t":"\ud83d\ude00"})", R"({"t":"😀"})"},          // a proper pair stays
      {R"({"t":"\\ud800"})", R"({"t":"\\ud800"})"},        // an escaped backslash, no escape
      {R"({"t":"\ud800\ud800\udc00"})", R"({"t":"\ufffd\ud800\udc00"})"},
      {"{\"t\":\"\xff\xfe\"}", R"({"t":"\ufffd\ufffd"})"},  // invalid UTF-8
      {R"({"sessionId": 999999)", std::nullopt, "parse error"},
      {"garbage", std::nullopt, "parse error"},
      {"", std::nullopt, "parse error"},
  };
  for (const auto& c : cases) {
    auto r = read_json(c.text);
    const std::string shown = c.text.substr(0, 40);
    if (!c.value) {
      ASSERT_FALSE(r) << shown;
      EXPECT_TRUE(r.error().contains(c.reason_part)) << shown << ": " << r.error();
      EXPECT_LT(r.error().size(), 200u) << "no echo of the input";
      continue;
    }
    ASSERT_TRUE(r) << shown << ": " << r.error();
    EXPECT_EQ(r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nlohmann::json::parse(*c.value).dump())
        << shown;
  }
}

// What one text may cost is bounded by its count of values: an array and
// its elements up to the limit are read, one value more is refused before it
// is built (60 MB of "{}" would otherwise take gigabytes).
TEST(ReadJson, AtMostAMillionValues) {
  const auto array_of_values = [](size_t values) {  // the array counts as one
    std::string text = "[0";
    for (size_t i = 2; i < values; ++i) text += ",0";
    return text + "]";
  };
  auto at_limit = read_json(array_of_values(kMaxJsonValues));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->size(), kMaxJsonValues - 1);
  auto beyond = read_json(array_of_values(kMaxJsonValues + 1));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "mehr als 1000000 Werte");
  std::string empty_objects = R"({"orders":[{})";
  while (empty_objects.size() < 6'000'000) empty_objects += ",{}";
  auto objects = read_json(empty_objects + "]}");
  ASSERT_FALSE(objects);
  EXPECT_EQ(objects.error(), "mehr als 1000000 Werte");
}

// Every value is built once: a long array of small objects, the shape that
// made the reader quadratic, keeps all its elements; names given twice are
// reported with their depth and the value read last is kept.
TEST(ReadJson, BuildsEveryValueOnceAndReportsNamesGivenTwice) {
  std::string many = "[";
  for (int i = 0; i < 300'000; ++i) many += i % 2 ? "{}," : R"({"a":[1]},)";
  many += "{}]";
  auto big = read_json(many);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->size(), 300'001u);
  EXPECT_EQ((*big)[0], nlohmann::json::parse(R"({"a":[1]})"));

  std::vector<std::pair<int, std::string>> keys, doubled;
  JsonReadOptions options;
  options.on_key = [&](int depth, const std::string& key) { keys.emplace_back(depth, key); };
  options.on_duplicate = [&](int depth, const std::string& key) { doubled.emplace_back(depth, key); };
  auto r = read_json(R"({"a":1,"b":{"c":[{"d":1,"d":{"e":2}}]},"a":3})", options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"a":3,"b":{"c":[{"d":{"e":2}}]}})");
  using P = std::pair<int, std::string>;
  EXPECT_EQ(keys, (std::vector<P>{{1, "a"}, {1, "b"}, {2, "c"}, {4, "d"}, {4, "d"}, {5, "e"}, {1, "a"}}));
  EXPECT_EQ(doubled, (std::vector<P>{{4, "d"}, {1, "a"}}));
}

TEST(Timestamps, TimePointsKeepTheFraction) {
  using namespace std::chrono;
  const auto at = sys_days{2026y / 5 / 3} + 18h + 4min + 5s;
  EXPECT_EQ(parse_time_point("2026-05-03T18:04:05.500Z"), at + 500ms);
  EXPECT_EQ(parse_time_point("2026-05-03T20:04:05.2+02:00"), at + 200ms);
  EXPECT_EQ(parse_time_point("2026-05-03T18:04:05.1234567Z"), at + 123456us);
  EXPECT_EQ(parse_time_point("2026-05-03 18:04:05"), at);
  EXPECT_EQ(parse_timestamp("2026-05-03T18:04:05.999Z"), at) << "seconds: the fraction is dropped";
  EXPECT_FALSE(parse_time_point("2026-05-03T18:04:05.Z"));
}

// A time is a moment the program can hold: from 1677-09-21 00:12:44 to
// 2262-04-11 23:47:16 UTC. A date beyond once overflowed into another one.
TEST(Timestamps, MomentsBeyondWhatTheProgramHoldsAreNoTimes) {
  using namespace std::chrono;
  const auto last = sys_days{2262y / April / 11} + 23h + 47min + 16s;
  const auto first = sys_days{1677y / September / 21} + 12min + 44s;
  const struct {
    const char* text;
    std::optional<sys_seconds> expected;
  } cases[] = {
      {"2262-04-11 23:47:16", last},
      {"2262-04-12T01:47:16+02:00", last},
      {"2262-04-11T23:47:17Z", std::nullopt},
      {"2262-04-11 23:47:17", std::nullopt},
      {"2300-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"1677-09-21T00:12:44Z", first},
      {"1677-09-21T00:12:43.999Z", std::nullopt},
      {"1677-09-20T22:12:44-02:00", first},
      {"1500-06-01T12:00:00Z", std::nullopt},
      {"0000-01-01 00:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_timestamp(c.text), c.expected) << c.text;
    EXPECT_EQ(parse_time_point(c.text).has_value(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(format_timestamp(*parse_time_point(c.text)), format_timestamp(*c.expected)) << c.text;
    }
  }
}

// Local times (document dates, numbers of the year, file names) follow the
// Berlin clock changes to the second, and a local date can differ from the
// UTC date around midnight.
TEST(LocalTime, BerlinEitherSideOfTheClockChanges) {
  using namespace std::chrono;
  const struct {
    sys_seconds at;
    const char* local;
  } cases[] = {
      {sys_days{2026y / March / 29} + 0h + 59min + 59s, "2026-03-29 01:59:59"},    // last second of winter time
      {sys_days{2026y / March / 29} + 1h, "2026-03-29 03:00:00"},                   // summer time begins
      {sys_days{2026y / October / 25} + 0h + 59min + 59s, "2026-10-25 02:59:59"},  // last second of summer time
      {sys_days{2026y / October / 25} + 1h, "2026-10-25 02:00:00"},                 // winter time again
      {sys_days{2026y / July / 1} + 22h + 30min, "2026-07-02 00:30:00"},
      {sys_days{2026y / January / 15} + 23h + 30min, "2026-01-16 00:30:00"},
  };
  {
    test::ScopedEnv berlin("TZ", "Europe/Berlin");
    ::tzset();  // the C library reads TZ again only when asked to
    for (const auto& c : cases)
      EXPECT_EQ(format_local_datetime(c.at, "%Y-%m-%d %H:%M:%S"), c.local) << format_timestamp(c.at);
    EXPECT_EQ(local_year(sys_days{2025y / December / 31} + 23h), 2026) << "already the new year in Berlin";
    EXPECT_EQ(local_year(sys_days{2025y / December / 31} + 22h + 59min), 2025);
  }
  ::tzset();
}

TEST(ClipEcho, KeepsTheFirstCharactersOfALongInput) {
  EXPECT_EQ(clip_echo("kurz"), "kurz");
  const std::string umlauts(300, 'a');
  EXPECT_EQ(clip_echo(umlauts), std::string(200, 'a') + "…");
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "ä";  // 300 bytes, 150 characters
  EXPECT_EQ(clip_echo(wide), wide);
}

TEST(SystemClock, AWaitPassesWholeOrEndsAtTheStopRequest) {
  using namespace std::chrono_literals;
  Clock& clock = Clock::system();
  std::stop_source none;
  EXPECT_TRUE(clock.wait(20ms, none.get_token()));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.wait(10min, stopped.get_token())) << "asked to stop before the wait";

  // A wait too long for the clock's range must still wait (until the stop),
  // not end at once on an overflowed deadline.
  for (auto longest :
       {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::chrono::hours(24 * 365 * 500))}) {
    std::stop_source later;
    std::jthread stopper([&later] {
      std::this_thread::sleep_for(150ms);
      later.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.wait(longest, later.get_token()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms) << longest.count();
  }
}

}  // namespace
}  // namespace pw
