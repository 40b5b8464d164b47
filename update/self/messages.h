// Every text of the updater's own updates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zul::self_text {

// Begins the one line that tells why the updater was not replaced.
inline constexpr const char* not_replaced = "No se actualizo el actualizador: ";

// The line that tells that build `build` of the updater is being fetched.
std::string announcement(std::uint64_t build);

// The signature at `signature_url` is of build `signed_build`, not the
// `announced` one that `version_url` announces.
std::string signature_of_other_build(const std::string& signature_url, std::uint64_t signed_build,
                                     std::uint64_t announced, const std::string& version_url);

// The signature at `signature_url` is of build `signed_build`, no newer than
// the `running` one.
std::string signature_of_older_build(const std::string& signature_url, std::uint64_t signed_build,
                                     std::uint64_t running);

// Another run is replacing the updater `program` right now.
std::string being_replaced(const std::string& program);

// Build `build` of the updater at `path`, as the probe's verdicts name it.
std::string build_name(const std::string& path, std::uint64_t build);

// The probe's verdicts on the build named `name` (build_name).
std::string cannot_run(const std::string& name, const std::string& why);
std::string no_answer_in(const std::string& name, long seconds);
std::string failed_probe(const std::string& name, const std::string& end);
std::string not_an_updater(const std::string& name, const std::string& probe_argument);
std::string claims_build(const std::string& name, std::uint64_t answered);
std::string distrusts_signer(const std::string& name, const std::string& signer);

// The candidate's signature at `path` is of build `signed_build`, not the
// `recorded` one of the candidate, or no newer than the running build.
std::string not_the_recorded_build(const std::string& path, std::uint64_t signed_build,
                                   std::uint64_t recorded);

// What a watched candidate did wrong: it ended as `end` says without
// reporting how its run ended; it ended without starting `application`; it
// said nothing for `seconds` seconds.
std::string ended_without_report(const std::string& end);
std::string ended_without_application(const std::string& application);
std::string silent_for(long seconds);

// What else a watched candidate did wrong: it wrote a line longer than
// `bytes`; it wrote `lines` lines in `seconds` seconds; it had not ended its
// update after `seconds` seconds; it reported its end as `said`, in no form
// the updater writes; it started the application unasked, as builds from
// before watchers answered do; it ended as `end` after it said it would end
// with `status`.
std::string line_too_long(std::size_t bytes);
std::string too_many_lines(std::size_t lines, double seconds);
std::string no_end_within(long seconds);
std::string bad_report(const std::string& said);
std::string unasked_application();
std::string ended_otherwise(const std::string& end, int status);

// It said the release was installed (or `current`, found installed
// already), which the watcher's own check refuted as `why` says.
std::string false_claim(bool current, const std::string& why);

// It could not update where the proven build, trying in the same run, could.
std::string could_not_update();

// The watcher's check of the installed release: the version file's copy at
// `copy` is not believed, as `why` says; the installed `application` is not
// the release tagged `tag` the copy names.
std::string version_copy_not_believed(const std::string& copy, const std::string& why);
std::string not_the_release_named(const std::string& application, const std::string& tag);

// The candidate named `name` (build_name) failed as `why` says: refused.
std::string candidate_failed(const std::string& name, const std::string& why);

// The record at `path` kept beside the updater is damaged.
std::string damaged_record(const std::string& path);

// The file `path` kept as build `build` is not what was kept.
std::string not_the_kept_build(const std::string& path, std::uint64_t build);

// Build `failing` did not reach the end of its last start: build `previous`,
// which it replaced, does the run again, with `failing` as its candidate, or
// refusing it when it was `again` handed back.
std::string handed_back(std::uint64_t failing, std::uint64_t previous, bool again);

}  // namespace zul::self_text
