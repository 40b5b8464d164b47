// The run log: one line for each event of every run, appended beside the
// installed application, so that whoever helps a user can see what a run
// asked for, what the servers answered and why it ended once the console
// window is gone. It never changes the run: an event that cannot be written
// is dropped.
//
// A line is the UTC time, the process id, the event's name, then its fields
// as name=value, separated by single spaces:
//
//   2026-12-15T19:30:01.123Z 4242 request what=raw url=http://... status=200
//
// A value that is empty or holds a space, a quote, a backslash, a control
// or a non-ASCII byte is quoted, with \", \\ and \xHH inside the quotes.
// User names and passwords in addresses are never written. A value longer
// than log_value_max_bytes is cut, with a marker; fields that would take a
// line past log_line_max_bytes are left out and counted ("cut=N").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/shown_text.h"
#include "transfer/session.h"

namespace zul {

// The log of the runs, in the working directory (one of the files kept
// beside the application, kept_files.h), and its size cap: an event that
// would take it past the cap first moves it to "<path>.1", in place of the
// older copy.
inline constexpr const char* run_log_path = "updater.log";
inline constexpr std::uint64_t run_log_max_bytes = 512u << 10;

// The longest value written whole, and the longest line (its fields past
// the limit are left out): a server's answer can cost the log's history a
// line of a few KiB, never more.
inline constexpr std::size_t log_value_max_bytes = 512;
inline constexpr std::size_t log_line_max_bytes = 4096;

// One field of an event.
struct log_field {
  log_field(const char* name, std::string value) : name(name), value(std::move(value)) {}
  log_field(const char* name, const char* value) : name(name), value(value) {}
  template <typename Number, std::enable_if_t<std::is_integral_v<Number>, int> = 0>
  log_field(const char* name, Number number) : name(name), value(std::to_string(number)) {}
  // Seconds, to the millisecond.
  log_field(const char* name, double seconds);

  const char* name;
  std::string value;
};

// A log file of at most `max_bytes` (one line longer than that alone
// excepted) and one older copy.
class event_log {
 public:
  event_log(std::string path, std::uint64_t max_bytes)
      : path_(std::move(path)), max_bytes_(max_bytes) {}

  // Appends the line of `event` with `fields`, stamped now; the line is
  // written whole or not at all, and a failure is ignored.
  void write(const char* event, const std::vector<log_field>& fields) const;

 private:
  std::string path_;
  std::uint64_t max_bytes_;
};

// The line of `event` with `fields` at `unix_ms` (milliseconds since 1970,
// UTC) by process `process`, ending in a line feed.
std::string log_line(std::int64_t unix_ms, long process, const char* event,
                     const std::vector<log_field>& fields);

// The word a log gives for `why`: "network", "signature", ...
const char* cause_name(cause why);

// Writes an event to the run log (run_log_path).
void log_event(const char* event, const std::vector<log_field>& fields = {});

// Logs the check `name` ("check" event) and how it went.
void log_check(const char* name, const outcome<void>& result);

// log_check, then passes the outcome on.
template <typename T>
outcome<T> logged_check(const char* name, outcome<T> result) {
  log_check(name, result ? outcome<void>() : outcome<void>(result.error()));
  return result;
}

// A session listener that logs each request as a "request" event, its
// purpose as `what`, and a "retry" event before a request that repeats one
// that failed.
std::function<void(const request_record&)> request_logger();

}  // namespace zul
