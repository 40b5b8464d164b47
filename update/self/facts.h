// What the proven build checks itself of a watched run that says it
// installed the release or found it current, never taking the candidate's
// word for it.
#pragma once

#include "base/outcome.h"
#include "update/settings.h"
#include "verify/trusted_keys.h"

namespace zul {

// Checks that the installed application is the release the local copy of
// the version file names, as this build reads that copy with its own
// settings: the digest the copy's signed statement gives the release, or,
// for a copy without a statement, a kept signature of the release that
// names the copy's tag and signs the installed file (and, on Windows, its
// code signature by an accepted publisher). The keys are this build's and
// `candidate_keys`, those the candidate said it trusts: a build this
// build's keys signed vouches for the keys compiled into it, so that a key
// rotation takes effect in one run; a signature still has to verify. Fails
// naming what does not hold.
outcome<void> check_installed_release(const run_settings& settings,
                                      const outcome<trusted_keys>& candidate_keys);

}  // namespace zul
