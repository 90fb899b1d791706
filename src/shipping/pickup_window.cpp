#include "shipping/pickup_window.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

namespace pw::shipping {
namespace {

using namespace std::chrono;

// Reads 1 to max_digits decimal digits from the front of s.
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

// The zone that TZ names, else the system's zone. The date library reads the
// system zone database; TZ names a zone in it (":Europe/Berlin" and a path
// into /usr/share/zoneinfo are read too).
const date::time_zone* local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    if (auto at = name.find("zoneinfo/"); name.starts_with('/') && at != std::string_view::npos)
      name.remove_prefix(at + 9);
    return date::locate_zone(name);
  }
  return date::current_zone();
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
  try {
    const date::time_zone* zone = local_zone();
    const date::local_seconds local{date::local_days{date::year_month_day{
                                        date::year{int(ymd.year())}, date::month{unsigned(ymd.month())},
                                        date::day{unsigned(ymd.day())}}}.time_since_epoch() +
                                    time_of_day};
    const date::local_info info = zone->get_info(local);
    if (info.result != date::local_info::unique) return fail(refused);
    return UtcTime{local.time_since_epoch() - info.first.offset};
  } catch (const std::exception&) {
    return fail(refused);  // no rules for this zone or year
  }
}

std::string next_working_day(UtcTime now) {
  sys_days today = floor<days>(now);
  try {
    const auto local = local_zone()->to_local(now);
    today = sys_days{floor<days>(local).time_since_epoch()};
  } catch (const std::exception&) {
    // Without the zone's rules the UTC date stands in.
  }
  sys_days next = today + days{1};
  while (weekday{next} == Saturday || weekday{next} == Sunday) next += days{1};
  const year_month_day ymd{next};
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

}  // namespace pw::shipping
