// The update run: from the version file on the server to a verified release
// in place of the installed application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "transfer/download.h"
#include "transfer/resume.h"
#include "update/version_trust.h"
#include "verify/trusted_keys.h"

namespace zul {

// Everything the run needs; fixed when the updater is built, but for where
// the running updater is.
struct run_settings {
  std::string base_url;  // server folder of the version file, ends in "/ZUL/"
  // The publisher's keys, any of which may sign, as parsed from the build
  // setting once; a setting that does not parse is its failure.
  outcome<trusted_keys> keys = trusted_keys{};
  // The code-signature subjects a release may carry, one exact name each (Windows).
  std::vector<std::string> publishers;
  transfer_limits version_limits;
  transfer_limits signature_limits;
  transfer_limits release_limits;
  retry_policy release_retries;  // for a release transfer cut by the network
  // Once connected, the version file and the signature together get this
  // long, whatever the server does.
  long check_seconds;
  // The release, over all its ways and retries, may go this long without
  // receiving a byte.
  long release_silence_seconds;
  std::uint64_t updater_build = 0;  // this updater's build number
  // The running updater's own file, replaced when a newer build is out;
  // empty when this run must not replace it.
  std::string updater_path{};
  // How long a new build of the updater has to answer its probe.
  long probe_seconds = 30;
  // What a version file without the publisher's statement means.
  unsigned_version_file unsigned_versions = unsigned_version_file::accepted;
};

// How a successful run ended.
enum class run_result {
  installed,
  already_current,
  updater_replaced,  // a newer updater is in place, to go on with the run
  held_back,         // the release is not offered to this installation yet
  version_ignored,   // the version file is not signed as required: nothing to do
};

// When the running application is asked to close.
enum class application_stop {
  already_asked,   // by the caller, before the run
  before_install,  // by the run, once it knows that it replaces the application
};

// Fetches the version file into the local copy and checks the publisher's
// statement at its end (version_trust.h): a file the run may not believe
// ends it as run_result::version_ignored. When it announces a newer
// build of the updater, puts that in place of the running one and ends there
// (run_result::updater_replaced), and when that fails says so in one line and
// goes on. Then announces the release; when the statement names the
// installed release's digest, ends there as already current. Else fetches
// the release's detached signature and
// the release itself, checks both, and only then puts the release in place
// of the installed application. A failure at any step leaves the installed
// application as it was. The caller holds the installation folder
// (wait_for_folder) throughout.
outcome<run_result> run_update(const run_settings& settings, application_stop stop);

// Logs the end of the run: how `result` ended, the exit status the updater
// gives for it and the seconds since the updater started.
void log_run_end(const outcome<run_result>& result, int exit_status, double seconds);

}  // namespace zul
