// The watched side of a run: a candidate build of the updater (candidate.h),
// started by the proven one with watched_argument, the number of a report
// channel and that of an answers channel, tells it through the first, one
// line each,
//
//     keys <key>,<key>,...         at once: the keys it trusts, as compiled in
//     alive                        from wherever the run makes progress
//     end <status> <outcome>       how the run ended, before the application starts
//
// and waits for the watcher's answer: "leave" (it ends at once with that
// status and starts nothing: the watcher does the run itself) or "start";
// then it starts the application and says
//
//     application <process id>     the application it started, or
//     no-application               that there was none to start
//
// and waits for the answer "seen" before it ends, leaving the application
// to the watcher, which checks each of these itself (watch.h). A watcher
// from before answers (it gives no answers channel) is told "application"
// or "no-application" with no process, before the candidate starts the
// application and waits for it itself.
#pragma once

#include <string>

#include "base/outcome.h"
#include "verify/trusted_keys.h"

namespace zul {

// The argument a watched run is given, before its channels' numbers.
inline constexpr const char* watched_argument = "--watched";

// The words of the reports and of the answers.
inline constexpr const char* report_keys_word = "keys";
inline constexpr const char* report_alive_word = "alive";
inline constexpr const char* report_end_word = "end";
inline constexpr const char* report_application_word = "application";
inline constexpr const char* report_no_application_word = "no-application";
inline constexpr const char* answer_start_word = "start";
inline constexpr const char* answer_leave_word = "leave";
inline constexpr const char* answer_seen_word = "seen";

// The outcomes of a run that updated: the release installed, or found
// installed already.
inline constexpr const char* outcome_installed = "installed";
inline constexpr const char* outcome_current = "current";

// Reports from now on through `channel`, and reads the watcher's answers
// from `answers` (empty: a watcher from before answers): at once the keys
// of `key_list` (the build setting), and that the run is alive, and so on
// wherever it makes progress (base/liveness.h).
void report_to(const std::string& channel, const std::string& answers, const std::string& key_list);

// Reports how the run ended: its exit status and outcome ("current", ...).
// Nothing when the run is not watched.
void report_run_end(int status, const char* outcome);

// After report_run_end, true when the run goes on to start the application:
// the watcher answered "start", or does not answer, or there is none.
bool watcher_lets_start();

// Before the application is started: tells a watcher from before answers
// whether it is (`started`), as it waits for the run without a bound from
// then on. Nothing for any other run.
void report_application_ahead(bool started);

// Once the application is started as process `id` (0: none was), tells an
// answering watcher and waits for its "seen": true when it did, the
// application being the watcher's to wait for from then on.
bool watcher_took_application(long id);

// True when the run is watched.
bool watched_run();

}  // namespace zul
