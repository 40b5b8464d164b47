// A new build of the updater on probation. Once verified and probed it is
// not put in place of the updater the user's shortcut starts: it is kept in
// a folder of its own beside it, with the signature it was verified with
// and the record of its runs,
//
//     <program>.candidate/<name>           the build
//     <program>.candidate/<name>.minisig   its signature
//     <program>.candidate/record           "<build> <signature id> <good runs> <current runs>"
//     <program>.candidate/handed-back      when a promoted build was handed back (previous_build.h)
//
// and each run of the proven updater hands the run to it and watches
// (watch.h). Once it has ended well in enough runs here it takes the
// updater's place; one that fails is refused for good. The folder and what
// it holds count only while only this user (or the administrator) can
// change them: a record counts only what this user's runs wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "update/settings.h"

namespace zul {

// What is recorded of a candidate.
struct candidate_record {
  std::uint64_t build = 0;
  std::string signature_id;
  int good_runs = 0;     // watched runs that ended well
  int current_runs = 0;  // of those, runs that found the release already current
};

// Good watched runs a candidate needs before it takes the updater's place,
// at least one of them finding the release already current, the run most
// starts of the application make.
inline constexpr int runs_before_promotion = 3;

// "<program>.candidate", and the candidate's file in it (named as `program`).
std::string candidate_folder(const std::string& program);
std::string candidate_program(const std::string& program);

// The build number of the candidate of `program`, as recorded; 0 when
// there is none.
std::uint64_t candidate_build(const std::string& program);

// How a build becomes the candidate: moved from where it was verified, or
// copied from the running updater, whose promotion is undone
// (previous_build.h).
enum class candidate_from { verified_download, handed_back };

// Installs the build `record` at `from` (moved from there, or copied when
// it is `handed_back`), signed by `signature_text`, as the candidate of the
// updater `program`, in place of any before it: through temporary names and
// renames, its record last. The caller holds the updater's lock.
outcome<void> install_candidate(const std::string& program, const std::string& from,
                                const std::string& signature_text, const candidate_record& record,
                                candidate_from how = candidate_from::verified_download);

// The candidate of `program`, checked again before it is run, holding the
// updater's lock meanwhile: its folder and all in it must be this user's
// alone (platform::check_private_folder), its kept signature must be made
// by one of the trusted keys as exactly its recorded build of the updater,
// newer than the running build `running`, and its file must be what that
// signature signs (with the code signature of a publisher on Windows).
// Nothing when there is none, when another run holds the lock, or when it
// fails a check: it is then removed where it can be, and never run (a file
// planted there or changed since), and the reason logged.
std::optional<candidate_record> checked_candidate(const std::string& program, std::uint64_t running,
                                                  const trust_settings& trust);

// Counts a watched run of the candidate `record` that ended well, `current`
// when it found the release already current. True once enough runs have:
// it has earned its promotion.
outcome<bool> count_good_run(const std::string& program, candidate_record record, bool current);

// Puts the candidate `record`, which has earned it, in place of the updater
// `program`, build `running`, which is kept beside it as the build it
// replaced (previous_build.h), and removes its folder.
outcome<void> promote_candidate(const std::string& program, const candidate_record& record,
                                std::uint64_t running);

// True while the candidate of `program` is `record`: another run may have
// refused it, or put another in its place.
bool still_the_candidate(const std::string& program, const candidate_record& record);

// Refuses the candidate `record` for good: remembered as refused beside
// `program` (refused_builds.h), its folder removed.
void refuse_candidate(const std::string& program, const candidate_record& record);

}  // namespace zul
