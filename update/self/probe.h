// The proof a new build of the updater gives that it runs on this system
// before it replaces the running one. The build is started from its
// verified download with probe_argument; it answers on its standard output
//
//     updater <build>
//     keys <id>,<id>,...
//
// and exits 0, having done nothing else: no network, no file written, no
// lock taken. Only a build that answers so within the probe's time, with the
// announced number and trusting the key that signed it (a build that trusts
// no key of the publisher's could never install anything), is put in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "verify/trusted_keys.h"

namespace zul {

// The argument that asks a build for its answer.
inline constexpr const char* probe_argument = "--probe";

// The answer of build `build` trusting `keys`.
std::string probe_answer(std::uint64_t build, const outcome<trusted_keys>& keys);

// What a build said of itself.
struct probe_answer_read {
  std::uint64_t build = 0;        // 0 when its first line names none
  std::vector<std::string> keys;  // the key ids of its second line
};

// Reads a probe's output: the first line "updater " and decimal digits, the
// second "keys " and key ids separated by commas (a CR before each line feed
// allowed).
probe_answer_read read_probe_answer(const std::string& output);

// What a probe showed of a build.
enum class probe_verdict {
  proven,     // it answered with the announced number and exited 0
  refused,    // anything else but running out of time
  timed_out,  // it had not ended when the time was up
};

struct probe_result {
  probe_verdict verdict;
  std::string why;  // for a build not proven: what went wrong, naming the file
  // The build gave an answer ("updater N" and its keys): the verdict is on
  // what it said rather than on how it ran.
  bool answered = false;
};

// The build a probe asks about: the verified file at `path`, announced as
// build `announced`, its signature made with the key `signer` (its id as
// minisign prints it) and identified by `id` (signature_id).
struct probed_build {
  std::string path;
  std::uint64_t announced;
  std::string signer;
  std::string id;
};

// Starts `build` with probe_argument and waits up to `seconds` for it to
// answer as the announced build, trusting its signer.
probe_result probe_build(const probed_build& build, long seconds);

// Probes `build`, to replace the updater `program`, and remembers beside
// `program` a build that failed (refused_builds.h). Fails with the one line
// that tells why.
outcome<void> prove_build(const probed_build& build, const std::string& program, long seconds);

}  // namespace zul
