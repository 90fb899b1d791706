#pragma once
// Times are stored and compared as UTC text "YYYY-MM-DD HH:MM:SS", the same
// form as SQLite's datetime('now'); outgoing API times are RFC 3339.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

using UtcTime = std::chrono::sys_seconds;

// Fractions of a second are dropped, never rounded.
std::string format_timestamp(std::chrono::system_clock::time_point t);
std::string now_timestamp();

// Why a text is no time: not one of the forms below, or a moment beyond
// what the program holds (a time_point counts nanoseconds: from
// 1677-09-21 00:12:44 to 2262-04-11 23:47:16 UTC). A moment beyond would
// overflow into another one.
enum class TimeTextFault { Unreadable, OutOfRange };

// Reads "YYYY-MM-DD HH:MM:SS" as UTC, else an RFC 3339 date-time with zone,
// keeping a fraction of a second (to the microsecond): two events of one
// second keep their order.
std::expected<std::chrono::system_clock::time_point, TimeTextFault> read_time_point(std::string_view text);
// The same, none for either fault.
std::optional<std::chrono::system_clock::time_point> parse_time_point(std::string_view text);
// The same in whole seconds: fractions of a second are dropped.
std::optional<UtcTime> parse_timestamp(std::string_view text);

// A moment in local time ($TZ) by a strftime pattern of numeric fields
// ("%Y-%m-%d", "%d.%m.%Y %H:%M"); those do not change with the locale.
std::string format_local_datetime(std::chrono::system_clock::time_point t, const char* pattern);
// The calendar year of a moment in local time.
int local_year(std::chrono::system_clock::time_point t);

}  // namespace pw
