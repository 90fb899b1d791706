#pragma once
// Times are stored and compared as UTC text "YYYY-MM-DD HH:MM:SS", the same
// form as SQLite's datetime('now'); outgoing API times are RFC 3339.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

using UtcTime = std::chrono::sys_seconds;
using UtcTimeMs = std::chrono::sys_time<std::chrono::milliseconds>;

// Fractions of a second are dropped, never rounded.
std::string format_timestamp(std::chrono::system_clock::time_point t);
std::string now_timestamp();

// Reads "YYYY-MM-DD HH:MM:SS" as UTC, else an RFC 3339 date-time with zone.
// parse_timestamp drops a fraction of a second; parse_timestamp_ms keeps its
// milliseconds (further digits dropped), for measuring short delays.
std::optional<UtcTime> parse_timestamp(std::string_view text);
std::optional<UtcTimeMs> parse_timestamp_ms(std::string_view text);

}  // namespace pw
