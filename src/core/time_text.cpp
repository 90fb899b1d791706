/*
 * Converts between time points and the UTC text they are stored as, and renders moments in local
 * time. Reading runs through stages: fixed-width digits, then a date and time, then a moment in
 * microseconds with fraction and zone applied, and last a range check before the cast to the
 * clock's own unit. The parse functions build on that result and drop the reason for a failure.
 * Local output takes a separate path through the C library's broken-down time.
 */
#include "core/time_text.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <ctime>

namespace pw {
namespace {

using namespace std::chrono;

// Accepts exactly len digits, so signs, blanks and short fields fail; out is written only on
// success.
bool read_fixed(std::string_view s, size_t pos, size_t len, int& out) {
  if (pos + len > s.size()) return false;
  for (size_t i = pos; i < pos + len; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  std::from_chars(s.data() + pos, s.data() + pos + len, out);
  return true;
}

// Reads "YYYY-MM-DD?HH:MM:SS" where ? is the given separator set; returns the
// position after the seconds.
std::optional<std::pair<sys_seconds, size_t>> read_date_time(std::string_view s, std::string_view seps) {
  int y, mo, d, h, mi, se;
  // The length test precedes every direct index, since s[4] to s[16] would otherwise read past a
  // short text.
  if (!read_fixed(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !read_fixed(s, 5, 2, mo) || s[7] != '-' ||
      !read_fixed(s, 8, 2, d) || seps.find(s[10]) == std::string_view::npos || !read_fixed(s, 11, 2, h) ||
      s[13] != ':' || !read_fixed(s, 14, 2, mi) || s[16] != ':' || !read_fixed(s, 17, 2, se))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() turns away days such as 30 February. Second 60 passes and carries over: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  return std::pair{sys_days{ymd} + hours{h} + minutes{mi} + seconds{se}, size_t{19}};
}

}  // namespace

std::string format_timestamp(system_clock::time_point t) {
  // Floor rather than a cast, which rounds toward zero: half a second before 1970 must print as
  // 23:59:59, not 00:00:00.
  const auto secs = floor<seconds>(t);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{days};
  const hh_mm_ss hms{secs - days};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string now_timestamp() { return format_timestamp(system_clock::now()); }

namespace {

// The moment a text names, in microseconds (which hold every year of four
// digits); none when the text is no time of the accepted forms.
std::optional<sys_time<microseconds>> read_moment(std::string_view text) {
  if (auto plain = read_date_time(text, " "); plain && plain->second == text.size()) return plain->first;

  auto dt = read_date_time(text, "Tt");
  if (!dt) return std::nullopt;
  size_t pos = dt->second;
  microseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t digits_start = pos;
    int64_t scale = 100000;
    // The first digit counts 100000 microseconds and each next one a tenth of that: .25 gives
    // 200000 + 50000.
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos, scale /= 10)
      fraction += microseconds{(text[pos] - '0') * scale};  // digits past the sixth add nothing
    if (pos == digits_start) return std::nullopt;
  }
  const sys_time<microseconds> at = dt->first + fraction;
  if (pos >= text.size()) return std::nullopt;  // RFC 3339 needs a zone
  if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) return at;
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  int oh, om;
  // The exact length is tested first, which keeps text[pos + 3] in range and refuses anything
  // after the zone.
  if (text.size() != pos + 6 || !read_fixed(text, pos + 1, 2, oh) || text[pos + 3] != ':' ||
      !read_fixed(text, pos + 4, 2, om) || oh > 23 || om > 59)
    return std::nullopt;
  const auto offset = hours{oh} + minutes{om};
  // A zone ahead of UTC is subtracted: 12:00:00+02:00 is 10:00:00 UTC.
  return text[pos] == '+' ? at - offset : at + offset;
}

// What a time_point holds: from its first whole second (so that the whole
// second of every moment inside holds too) to its last microsecond.
constexpr sys_time<microseconds> kFirstMoment = ceil<seconds>(system_clock::time_point::min());
constexpr sys_time<microseconds> kLastMoment = floor<microseconds>(system_clock::time_point::max());

}  // namespace

std::expected<system_clock::time_point, TimeTextFault> read_time_point(std::string_view text) {
  const auto at = read_moment(text);
  if (!at) return std::unexpected(TimeTextFault::Unreadable);
  // Compared while still in microseconds; after the cast an overflow could no longer be seen.
  if (*at < kFirstMoment || *at > kLastMoment) return std::unexpected(TimeTextFault::OutOfRange);
  return time_point_cast<system_clock::duration>(*at);
}

std::optional<system_clock::time_point> parse_time_point(std::string_view text) {
  auto t = read_time_point(text);
  if (!t) return std::nullopt;
  return *t;
}

std::optional<UtcTime> parse_timestamp(std::string_view text) {
  const auto t = parse_time_point(text);
  if (!t) return std::nullopt;
  return floor<seconds>(*t);
}

namespace {

std::tm local_fields(system_clock::time_point t) {
  const std::time_t secs = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string format_local_datetime(system_clock::time_point t, const char* pattern) {
  const std::tm tm = local_fields(t);
  char buf[128];
  // strftime returns 0 when the text and its terminating null do not fit in buf, which gives an
  // empty string.
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

int local_year(system_clock::time_point t) { return local_fields(t).tm_year + 1900; }

}  // namespace pw
