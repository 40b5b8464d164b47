// The updater's own releases. The publisher puts a build of the updater in a
// folder of its own under the update address and announces it on the second
// line of the version file:
//
//     VERSION.txt                    <BOM>120<LF>updater 7<LF>
//     updater/7/updater.exe          the build
//     updater/7/updater.exe.minisig  its signature, "file:updater.exe" and "build:7"
//
// The announcement is only a hint, read from the version file the run fetches
// anyway: a run that finds no newer build asks for nothing more. A newer one
// is believed only once a trusted key has signed it as that build of the
// updater; it is then fetched beside the running updater, verified, probed
// and kept as a candidate, which the run goes on with, watched.
#pragma once

#include "base/outcome.h"
#include "transfer/session.h"
#include "transfer/wait_bounds.h"
#include "update/settings.h"
#include "update/version/version_file.h"

namespace zul {

// The waits of the updater's own update, given by the run: the deadline
// that its build's signature shares with the checks before it, and the
// budget of silence of the build's download.
struct self_update_waits {
  wait_bounds& checks;
  wait_bounds& download;
};

// When `version` announces a build newer than `settings.self.build` and
// `settings.self.path` names the running updater, fetches the build's
// signature, checks that a trusted key signed it as exactly that build of
// the updater, fetches the build as a kept transfer beside the running
// updater, verifies it (the digest a believed statement gives it, minisign,
// and the code signature of the publisher on Windows), proves it runs
// (probe.h) and installs it as the updater's candidate (candidate.h). True
// when it did, false when there was nothing to do. A failure leaves the
// updater as it was. The requests spend `waits`.
outcome<bool> replace_updater(transfer_session& session, const self_update_waits& waits,
                              const run_settings& settings, const version_file& version);

}  // namespace zul
