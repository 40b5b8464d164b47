// The proven updater's side of a watched run: the run is handed to the
// candidate build (candidate.h) and watched through its reports (report.h).
// A candidate that fails is ended with all it started, refused for good,
// and the run done by the proven build itself.
#pragma once

#include <string>

#include "update/settings.h"

namespace zul {

// How a watched run ended, as its watcher saw it.
struct watched_end {
  bool good = false;                 // the run ended as an updater's run ends
  bool application_started = false;  // it said it started the application
  int status = 1;                    // the run's exit status, as it reported it
  std::string outcome;               // as it reported it: "current", "installed", ...
  std::string why;                   // for a run that failed: what the watcher saw
};

// Hands a run to the build at `path` and watches it. It must report within
// `first_seconds` (an antivirus may hold a new program's first start that
// long) and then never be silent for longer than `silence_seconds`, until it
// says it starts the application: from then on it is waited for without a
// bound, as the application is. It fails when it crashes (a signal, a
// Windows exception code), exits with a status the updater never gives,
// stays silent too long, or ends without reporting its end or, the
// application being there, without starting it; it is then ended with all
// it started.
watched_end watch_run(const std::string& path, long first_seconds, long silence_seconds);

// What became of a run offered to the updater's candidate.
struct candidate_run {
  enum class ending {
    none,     // there is no candidate that may run: the caller does the run
    done,     // the candidate did the run (or failed after it started the
              // application): `status` is the run's exit status
    refused,  // it failed before it started the application: refused, and
              // the caller does the run itself, replacing no updater
  } how = ending::none;
  int status = 1;
};

// Offers the run to the candidate of the updater `settings.self.path`, when
// it has one that may run (checked_candidate): handed to it and watched. A
// run that ended well is counted (count_good_run); one that failed is
// refused, said in one line and logged.
candidate_run run_by_candidate(const run_settings& settings);

}  // namespace zul
