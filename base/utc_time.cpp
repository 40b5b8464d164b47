#include "base/utc_time.h"

#include <cstdio>

namespace zul {
namespace {

struct utc_date {
  long long year;
  int month, day, hour, minute, second;
};

// Days from 1970-01-01 to a civil date, in eras of 400 years that start on
// March 1, so that the leap day ends each year of the count.
utc_date date_of(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t of_era = shifted - era * 146097;
  const std::int64_t year_of_era =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * of_year + 2) / 153;
  utc_date date{};
  date.day = static_cast<int>(of_year - (153 * month_index + 2) / 5 + 1);
  date.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
  date.hour = static_cast<int>(in_day / 3600);
  date.minute = static_cast<int>(in_day / 60 % 60);
  date.second = static_cast<int>(in_day % 60);
  return date;
}

}  // namespace

std::string utc_stamp(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  int millis = static_cast<int>(unix_ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const utc_date at = date_of(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", at.year, at.month,
                at.day, at.hour, at.minute, at.second, millis);
  return text;
}

std::string utc_day(std::uint64_t seconds) {
  if (seconds > last_second_of_9999) return std::to_string(seconds);
  const utc_date at = date_of(static_cast<std::int64_t>(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", at.year, at.month, at.day);
  return text;
}

std::string utc_second(std::uint64_t seconds) {
  if (seconds > last_second_of_9999) return std::to_string(seconds);
  const utc_date at = date_of(static_cast<std::int64_t>(seconds));
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d UTC", at.year, at.month, at.day,
                at.hour, at.minute, at.second);
  return text;
}

}  // namespace zul
