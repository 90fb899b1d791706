#include "shipping/pickup_window.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace pw::shipping {
namespace {

using namespace std::chrono;

// Reads min_digits to max_digits decimal digits from the front of s.
std::optional<int> take_number(std::string_view& s, size_t min_digits, size_t max_digits) {
  size_t n = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < min_digits) return std::nullopt;
  int v = 0;
  std::from_chars(s.data(), s.data() + n, v);
  s.remove_prefix(n);
  return v;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// The C library reads the zone that TZ names from the system zone database
// (with the rules it carries for years beyond its last listed change), or
// the system's zone without TZ. A TZ that names a zone the database does not
// have would silently read as UTC: that counts as no rules.
bool zone_rules_available() {
  const char* tz = std::getenv("TZ");
  if (!tz || !*tz) return true;
  std::string_view name = tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  // A POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3" carries its rules itself.
  if (name.find_first_of("0123456789,<") != std::string_view::npos) return true;
  std::error_code ec;
  if (name.starts_with('/')) return std::filesystem::is_regular_file(name, ec);
  const char* dir = std::getenv("TZDIR");
  return std::filesystem::is_regular_file(std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / name, ec);
}

std::mutex& tz_mutex() {
  static std::mutex m;
  return m;
}

std::tm to_tm(year_month_day ymd, seconds time_of_day, int isdst) {
  const hh_mm_ss hms{time_of_day};
  std::tm tm{};
  tm.tm_year = int(ymd.year()) - 1900;
  tm.tm_mon = int(unsigned(ymd.month())) - 1;
  tm.tm_mday = int(unsigned(ymd.day()));
  tm.tm_hour = int(hms.hours().count());
  tm.tm_min = int(hms.minutes().count());
  tm.tm_sec = int(hms.seconds().count());
  tm.tm_isdst = isdst;
  return tm;
}

}  // namespace

std::optional<year_month_day> parse_pickup_date(std::string_view s) {
  auto y = take_number(s, 4, 4);
  if (!y || !take(s, '-')) return std::nullopt;
  auto m = take_number(s, 1, 2);
  if (!m || !take(s, '-')) return std::nullopt;
  auto d = take_number(s, 1, 2);
  if (!d || !s.empty()) return std::nullopt;
  const year_month_day ymd{year{*y}, month{unsigned(*m)}, day{unsigned(*d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::optional<minutes> parse_time_of_day(std::string_view s) {
  auto h = take_number(s, 1, 2);
  if (!h || !take(s, ':')) return std::nullopt;
  auto m = take_number(s, 1, 2);
  if (!m || !s.empty() || *h > 23 || *m > 59) return std::nullopt;
  return hours{*h} + minutes{*m};
}

Result<UtcTime> resolve_local_time(year_month_day ymd, seconds time_of_day) {
  const AppError refused = AppError::other("Zeitfenster liegt in einer ungültigen Zeitumstellung.");
  if (!zone_rules_available()) return fail(refused);
  // The wall-clock time read once as standard and once as daylight-saving
  // time; each reading counts only if it shows that very wall-clock time
  // again. One reading: the time exists once. None: the clocks skip it. Two
  // different ones: the clocks pass it twice. Only the first converts.
  std::optional<std::time_t> found;
  bool twice = false;
  std::lock_guard lock(tz_mutex());
  ::tzset();
  for (int isdst : {0, 1}) {
    std::tm tm = to_tm(ymd, time_of_day, isdst);
    const std::tm wanted = tm;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (t == std::time_t(-1) || !localtime_r(&t, &back)) continue;
    if (back.tm_year != wanted.tm_year || back.tm_mon != wanted.tm_mon || back.tm_mday != wanted.tm_mday ||
        back.tm_hour != wanted.tm_hour || back.tm_min != wanted.tm_min || back.tm_sec != wanted.tm_sec)
      continue;
    if (found && *found != t) twice = true;
    found = t;
  }
  if (!found || twice) return fail(refused);
  return UtcTime{seconds{*found}};
}

std::string next_working_day(UtcTime now) {
  sys_days today = floor<days>(now);
  {
    std::lock_guard lock(tz_mutex());
    ::tzset();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (zone_rules_available() && localtime_r(&t, &local))
      today = sys_days{year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} / day{unsigned(local.tm_mday)}};
  }
  sys_days next = today + days{1};
  while (weekday{next} == Saturday || weekday{next} == Sunday) next += days{1};
  const year_month_day ymd{next};
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

}  // namespace pw::shipping
