#pragma once
// The time window of a carrier pickup: a date and two wall-clock times in the
// computer's time zone (TZ, else the system's zone; the rules come from the
// system zone database), turned into UTC. A
// local time that a clock change skips or repeats is refused, so a window
// never silently shifts by an hour.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/time_text.h"

namespace pw::shipping {

// "YYYY-MM-DD" (month and day may have one digit); none for an impossible date.
std::optional<std::chrono::year_month_day> parse_pickup_date(std::string_view text);
// "HH:MM" within 00:00 to 23:59 (hour and minute may have one digit).
std::optional<std::chrono::minutes> parse_time_of_day(std::string_view text);

// The UTC instant of a local date and time; "Zeitfenster liegt in einer
// ungültigen Zeitumstellung." for a skipped or repeated local time, and when
// the zone's rules cannot be had.
Result<UtcTime> resolve_local_time(std::chrono::year_month_day date, std::chrono::seconds time_of_day);

// Tomorrow in the computer's time zone, moved on past Saturday and Sunday
// (public holidays are not known): "YYYY-MM-DD".
std::string next_working_day(UtcTime now);

}  // namespace pw::shipping
