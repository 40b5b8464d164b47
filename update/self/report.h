// The watched side of a run: a candidate build of the updater (candidate.h),
// started by the proven one with watched_argument and the number of a report
// channel, tells it through that channel, one line each,
//
//     alive                        from wherever the run makes progress
//     end <status> <outcome>       how the run ended, before the application starts
//     application | no-application whether it starts the application now
//
// so that the proven build can tell a build that fails here from one that
// works, and end the first.
#pragma once

#include <string>

namespace zul {

// The argument a watched run is given, before its channel's number.
inline constexpr const char* watched_argument = "--watched";

// The words of the reports.
inline constexpr const char* report_alive_word = "alive";
inline constexpr const char* report_end_word = "end";
inline constexpr const char* report_application_word = "application";
inline constexpr const char* report_no_application_word = "no-application";

// Reports from now on through `channel`: at once that the run is alive, and
// so on wherever it makes progress (base/liveness.h).
void report_to(const std::string& channel);

// Reports how the run ended: its exit status and outcome ("current", ...).
// Nothing when the run is not watched.
void report_run_end(int status, const char* outcome);

// Reports whether the application is started now; once it is, the watcher
// waits for the run without a bound. Nothing when the run is not watched.
void report_application(bool started);

// True when the run is watched.
bool watched_run();

}  // namespace zul
