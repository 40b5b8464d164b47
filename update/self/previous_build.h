// The build a promotion replaced, kept beside the updater, so that a
// promoted build whose start is cut short (starts.h) can hand the run back
// to it, even long after its promotion:
//
//     <program>.previous/<name>           the build the promotion replaced
//     <program>.previous/<name>.minisig   the signature of the build promoted in its place
//     <program>.previous/record           "<build> <digest> <promoted> <signature id> <handed
//     back>"
//
// <digest> is the BLAKE2b-512 digest of the kept build as b2sum prints it,
// <promoted> and <signature id> name the promoted build, and <handed back>
// is 1 when that build was handed back once already, else 0. Written by the
// promotion, through temporary names and renames, its record last; replaced
// by the next promotion; removed when it takes the updater's place again,
// or when it fails a check. The folder and all in it count only while only
// this user (or the administrator) can change them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "update/self/candidate.h"
#include "update/self/starts.h"
#include "update/settings.h"

namespace zul {

// "<program>.previous".
std::string previous_folder(const std::string& program);

// Keeps the running updater `program`, build `running`, as the build the
// candidate `promoted`, signed by `promoted_signature`, is about to replace,
// in place of any kept before; `handed_back` when that candidate was handed
// back once already. The caller holds the updater's lock.
outcome<void> keep_previous(const std::string& program, std::uint64_t running,
                            const candidate_record& promoted, const std::string& promoted_signature,
                            bool handed_back);

// When a start of build `settings.self.build` of the updater before this
// one was cut short while it watched no candidate, and the build it
// replaced is kept for it: hands the run back. The kept build, checked
// against its digest, takes the updater's place again and this build
// becomes its candidate, to be watched and judged as any candidate (or,
// when it was handed back once already, is refused for good); said in one
// line and logged. The kept build then runs in this process's place, as the
// user's shortcut starts it, `start` cleared before. Its exit status; none
// when there is nothing to hand back, or it could not be done (logged).
std::optional<int> hand_back_cut_start(const run_settings& settings, run_start& start);

}  // namespace zul
