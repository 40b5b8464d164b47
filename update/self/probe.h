// The proof a new build of the updater gives that it runs on this system
// before it replaces the running one. The build is started from its
// verified download with probe_argument; it answers on its standard output
//
//     updater <build>
//     keys <id>,<id>,...
//
// and exits 0, having done nothing else: no network, no file written, no
// lock taken. Only a build that answers so, with the announced number,
// within the probe's time, is put in place.
#pragma once

#include <cstdint>
#include <string>

#include "base/outcome.h"
#include "verify/trusted_keys.h"

namespace zul {

// The argument that asks a build for its answer.
inline constexpr const char* probe_argument = "--probe";

// The answer of build `build` trusting `keys`.
std::string probe_answer(std::uint64_t build, const outcome<trusted_keys>& keys);

// The build number a probe's output names on its first line, "updater " and
// decimal digits; 0 when it names none.
std::uint64_t answered_build(const std::string& output);

// What a probe showed of a build.
enum class probe_verdict {
  proven,     // it answered with the announced number and exited 0
  refused,    // anything else but running out of time
  timed_out,  // it had not ended when the time was up
};

struct probe_result {
  probe_verdict verdict;
  std::string why;  // for a build not proven: what went wrong, naming the file
};

// Starts the build at `path` with probe_argument and waits up to `seconds`
// for it to answer as build `announced`.
probe_result probe_build(const std::string& path, std::uint64_t announced, long seconds);

// Probes the verified build `announced` (signature id `id`) at `path`, to
// replace the updater `program`, and remembers beside `program` a build that
// failed (refused_builds.h). Fails with the one line that tells why.
outcome<void> prove_build(const std::string& path, std::uint64_t announced, const std::string& id,
                          const std::string& program, long seconds);

}  // namespace zul
