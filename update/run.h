// The update run: from the version file on the server to a verified release
// in place of the installed application.
#pragma once

#include <string>

#include "base/outcome.h"
#include "update/settings.h"

namespace zul {

// How a successful run ended.
enum class run_result {
  installed,
  already_current,
  candidate_ready,  // a newer build of the updater is ready to go on with the run

  held_back,        // the release is not offered to this installation yet
  version_ignored,  // the version file is not signed as required: nothing to do
};

// When the running application is asked to close.
enum class application_stop {
  already_asked,   // by the caller, before the run
  before_install,  // by the run, once it knows that it replaces the application
};

// Fetches the version file into the local copy and reads it once
// (version/version_file.h): a file the run may not believe ends it as
// run_result::version_ignored. When it announces a newer build of the
// updater, makes that the updater's candidate (self/candidate.h) and ends
// there (run_result::candidate_ready), and when that fails says so in one
// line and goes on. Then announces the release; when the statement names the
// installed release's digest, ends there as already current. Else fetches
// the release's detached signature and the release itself, checks both, and
// only then puts the release in place of the installed application. A
// failure at any step leaves the installed application as it was. The
// caller holds the installation folder (wait_for_folder) throughout.
outcome<run_result> run_update(const run_settings& settings, application_stop stop);

// Refuses a working folder that may not be the installation: where the
// system may start the updater in a folder of its own choosing
// (platform::working_folder_may_be_the_systems), one that holds no
// application and is not the folder of the updater `updater`. Nothing is
// written there, not even the log.
outcome<void> check_installation_folder(const std::string& updater);

// The word the log and a watcher (self/report.h) give for how `result`
// ended: "installed", "current", ..., "failed".
const char* outcome_name(const outcome<run_result>& result);

// Logs the end of the run: how `result` ended, the exit status the updater
// gives for it and the seconds since the updater started.
void log_run_end(const outcome<run_result>& result, int exit_status, double seconds);

}  // namespace zul
