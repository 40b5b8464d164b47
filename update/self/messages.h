// Every text of the updater's own updates.
#pragma once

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

// The candidate named `name` (build_name) failed as `why` says: refused.
std::string candidate_failed(const std::string& name, const std::string& why);

}  // namespace zul::self_text
