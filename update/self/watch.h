// The proven updater's side of a watched run: the run is handed to the
// candidate build (candidate.h) and watched through its reports (report.h).
// The proven build judges it only by what it checks itself: its process and
// the bounds it keeps, the installed release (facts.h) when it says the
// release is installed or current, and the application it says it started.
// A candidate that fails, or says what is not so, is ended with all it
// started, refused for good, and the run done by the proven build itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/function_ref.h"
#include "base/outcome.h"
#include "platform/platform.h"
#include "update/self/candidate.h"
#include "update/self/starts.h"
#include "update/settings.h"
#include "verify/trusted_keys.h"

namespace zul {

// What the watcher allows a watched run, from the limits the proven build
// keeps itself.
struct watch_bounds {
  long first_seconds = 30;    // to its first report: an antivirus may hold a new program that long
  long silence_seconds = 60;  // between two reports
  // From its start to the end of its update: what the proven build's own
  // run may spend waiting, and its local work.
  long whole_seconds = 910;
  // While the release's kept transfers grow, the whole bound is at least
  // this far off: a slow link is not a candidate's fault.
  long progress_seconds = 120;
  std::uint64_t release_max_bytes = 1u << 30;
};

// The bounds of a run with `settings`: the first report within
// UPDATER_PROBE_SECONDS, CANDIDATE_SILENCE_SECONDS between reports, and the
// whole update within UPDATER_PROBE_SECONDS + LOCK_WAIT_SECONDS +
// VERSION_CONNECT_SECONDS + 2 x VERSION_WAIT_SECONDS + RELEASE_SILENCE_SECONDS
// + TRANSFER_RETRY_SECONDS + CANDIDATE_SILENCE_SECONDS, moved on while the
// release's transfer grows to RELEASE_SILENCE_SECONDS after its last growth.
watch_bounds watched_run_bounds(const run_settings& settings);

// How a watched run ended, as its watcher saw it.
struct watched_end {
  enum class verdict {
    good,     // it updated, started the application, and ended as it said
    redo,     // it ended without updating: the watcher does the run itself
    refused,  // it failed, overran a bound, or said what is not so
  } how = verdict::refused;
  int status = 1;       // the run's exit status, as it reported it
  std::string outcome;  // as it reported it: "current", "installed", ...
  // The application it started, checked and taken from it: the watcher's to
  // wait for.
  std::optional<platform::running_program> application;
  std::string why;  // for a run refused: what the watcher saw wrong
  // What the watcher saw, for the log.
  std::size_t lines = 0;
  double seconds = 0;
  std::string said;  // its end report, as it wrote it
};

// The check of the installed release the watcher makes when a run says it
// is installed or current, given the keys the candidate said it trusts.
using installed_check = function_ref<outcome<void>(const outcome<trusted_keys>& candidate_keys)>;

// Hands a run to the build at `path` and watches it within `bounds`. It
// must report within the first bound and never be silent longer than the
// silence bound, end its update within the whole bound, and write no line
// longer than a working build writes nor more than a run needs (a few, and
// two a second). A run that says it installed the release or found it
// current is answered "start" only once `check` confirms it; any other end
// is answered "leave" and is the watcher's to redo. It must then start the
// application, whose process the watcher checks, and end with the status it
// said. It fails when it crashes (a signal, a Windows exception code),
// exits with a status the updater never gives, overruns a bound, or ends
// otherwise than it said; it is then ended with all it started but a
// checked application.
watched_end watch_run(const std::string& path, const watch_bounds& bounds, installed_check check);

// What became of a run offered to the updater's candidate.
struct candidate_run {
  enum class ending {
    none,     // there is no candidate that may run: the caller does the run
    done,     // the candidate did the run, or failed after it started the
              // application: `status` is the run's exit status
    refused,  // it failed before it started the application: refused, and
              // the caller does the run itself, replacing no updater
    redo,     // it could not update: the caller does the run itself, then
              // settles it (settle_candidate)
  } how = ending::none;
  int status = 1;
  // For done: the application started, to wait for; none when there is no
  // application installed, or it could not be started.
  std::optional<platform::running_program> application;
  candidate_record candidate;  // for redo
};

// Offers the run to the candidate of the updater `settings.self.path`, when
// it has one that may run (checked_candidate): handed to it and watched,
// `start` noting meanwhile that the run is the candidate's. A run that
// ended well is counted (count_good_run), and the candidate promoted when
// that was its last (promote_candidate); one that failed is refused, said
// in one line and logged.
candidate_run run_by_candidate(const run_settings& settings, run_start& start);

// Once the caller has done itself a run that the candidate `candidate` of
// the updater `program` could not do: refused, in one line, when this run
// `updated` (the release installed or found current), since a candidate
// that cannot update where the proven build can would hold every release
// back; kept otherwise.
void settle_candidate(const std::string& program, const candidate_record& candidate, bool updated);

}  // namespace zul
