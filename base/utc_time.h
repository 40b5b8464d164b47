// Times shown as UTC calendar dates. One formatter, by the proleptic
// Gregorian calendar's own arithmetic, so that no C runtime's gmtime (whose
// range and thread safety differ between systems) is needed.
#pragma once

#include <cstdint>
#include <string>

namespace zul {

// The last second of the year 9999: later times have no four-digit year.
inline constexpr std::uint64_t last_second_of_9999 = 253402300799;

// `unix_ms` (milliseconds since 1970, UTC) as "YYYY-MM-DDThh:mm:ss.mmmZ".
std::string utc_stamp(std::int64_t unix_ms);

// `seconds` (since 1970, UTC) as "YYYY-MM-DD"; past the year 9999, as its
// decimal digits.
std::string utc_day(std::uint64_t seconds);

// `seconds` (since 1970, UTC) as "YYYY-MM-DD hh:mm:ss UTC"; past the year
// 9999, as its decimal digits.
std::string utc_second(std::uint64_t seconds);

}  // namespace zul
