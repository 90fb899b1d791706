#pragma once
// Times are stored and compared as UTC text "YYYY-MM-DD HH:MM:SS", the same
// form as SQLite's datetime('now'); outgoing API times are RFC 3339.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

using UtcTime = std::chrono::sys_seconds;

// Fractions of a second are dropped, never rounded.
std::string format_timestamp(std::chrono::system_clock::time_point t);
std::string now_timestamp();

// Reads "YYYY-MM-DD HH:MM:SS" as UTC, else an RFC 3339 date-time with zone.
// Fractions of a second are dropped.
std::optional<UtcTime> parse_timestamp(std::string_view text);
// The same, keeping a fraction of a second (to the microsecond): two events
// of one second keep their order.
std::optional<std::chrono::system_clock::time_point> parse_time_point(std::string_view text);

// A moment in local time ($TZ) by a strftime pattern of numeric fields
// ("%Y-%m-%d", "%d.%m.%Y %H:%M"); those do not change with the locale.
std::string format_local_datetime(std::chrono::system_clock::time_point t, const char* pattern);
// The calendar year of a moment in local time.
int local_year(std::chrono::system_clock::time_point t);

}  // namespace pw
