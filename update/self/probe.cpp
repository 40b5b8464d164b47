/*
 * Writes and reads the two-line answer an updater gives when probed, and judges a new build by it.
 * probe_build runs the program under a time limit and turns its end and output into a verdict;
 * prove_build logs that verdict and remembers a build that was not proven. The build that answers
 * is a different one from the build that reads, so the form written by probe_answer has to stay
 * readable to read_probe_answer across builds.
 */
#include "update/self/probe.h"

#include <algorithm>
#include <charconv>

#include "platform/platform.h"
#include "update/run_log.h"
#include "update/self/messages.h"
#include "update/self/refused_builds.h"

namespace zul {
namespace {

// The trailing blank is part of the word: the number starts right after it, and "updaters 12" does
// not match.
constexpr const char* answer_word = "updater ";
constexpr const char* keys_word = "keys ";

}  // namespace

std::string probe_answer(std::uint64_t build, const outcome<trusted_keys>& keys) {
  // Keys that are an error give an empty list, which probe_build then takes as distrust of the
  // signer.
  std::string ids = keys ? keys->ids() : "";
  // One word: the ids without the blanks of a message.
  for (auto at = ids.find(' '); at != std::string::npos; at = ids.find(' ', at)) ids.erase(at, 1);
  return answer_word + std::to_string(build) + "\n" + keys_word + ids + "\n";
}

probe_answer_read read_probe_answer(const std::string& output) {
  probe_answer_read answer;
  std::vector<std::string> lines;
  // Stops after two lines, so later output is ignored. std::min turns a missing newline into the
  // end of the output, so the last line counts without one.
  for (std::size_t at = 0; at < output.size() && lines.size() < 2;) {
    const std::size_t end = std::min(output.find('\n', at), output.size());
    std::string line = output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  if (lines.empty()) return answer;
  const std::string& first = lines[0];
  const std::size_t word = std::char_traits<char>::length(answer_word);
  if (first.compare(0, word, answer_word) == 0 && first.size() > word) {
    const char* end = first.data() + first.size();
    const auto [stop, error] = std::from_chars(first.data() + word, end, answer.build);
    // Zero stands for no valid build. "updater 12x" parses 12 but stops before the x, so the build
    // goes back to 0; a number too large for the type ends the same way.
    if (error != std::errc() || stop != end) answer.build = 0;
  }
  const std::size_t keys = std::char_traits<char>::length(keys_word);
  if (lines.size() > 1 && lines[1].compare(0, keys, keys_word) == 0) {
    for (std::size_t at = keys; at < lines[1].size();) {
      const std::size_t end = std::min(lines[1].find(',', at), lines[1].size());
      // Empty items are skipped: "A,,B" gives A and B.
      if (end > at) answer.keys.push_back(lines[1].substr(at, end - at));
      at = end + 1;
    }
  }
  return answer;
}

probe_result probe_build(const probed_build& build, long seconds) {
  const std::string name = self_text::build_name(build.path, build.announced);
  auto run = platform::run_captured(build.path, probe_argument, seconds);
  if (!run) {
    return {probe_verdict::refused, self_text::cannot_run(name, run.error().message)};
  }
  const platform::program_end& end = run->end;
  // Tested before the exit code because only this end gives timed_out, which prove_build does not
  // turn into an immediate refusal.
  if (end.how == platform::program_end::kind::timed_out) {
    return {probe_verdict::timed_out, self_text::no_answer_in(name, seconds)};
  }
  if (end.how != platform::program_end::kind::exited || end.code != 0) {
    return {probe_verdict::refused, self_text::failed_probe(name, platform::describe_end(end))};
  }
  const probe_answer_read answer = read_probe_answer(run->output);
  // A program that exits with 0 but prints something else stops here, and so does one that answers
  // build 0.
  if (answer.build == 0) {
    return {probe_verdict::refused, self_text::not_an_updater(name, probe_argument)};
  }
  // The third value of the result is true only from here on, once the output has been read as an
  // updater's answer.
  if (answer.build != build.announced) {
    return {probe_verdict::refused, self_text::claims_build(name, answer.build), true};
  }
  // A build that does not trust its own signer would refuse every release
  // and every later build: nothing could fix it but a reinstall.
  if (std::find(answer.keys.begin(), answer.keys.end(), build.signer) == answer.keys.end()) {
    return {probe_verdict::refused, self_text::distrusts_signer(name, build.signer), true};
  }
  return {probe_verdict::proven, {}, true};
}

outcome<void> prove_build(const probed_build& build, const std::string& program, long seconds) {
  const probe_result probe = probe_build(build, seconds);
  const char* verdict = probe.verdict == probe_verdict::proven    ? "proven"
                        : probe.verdict == probe_verdict::refused ? "refused"
                                                                  : "timed_out";
  log_event("probe", {{"build", build.announced}, {"result", verdict}, {"why", probe.why}});
  if (probe.verdict == probe_verdict::proven) return {};
  // A slow first start (an antivirus) gets more chances; anything else is
  // what this build does on this system.
  const remembered_build entry =
      probe.verdict == probe_verdict::timed_out
          ? after_slow_probe(read_remembered(program), build.announced, build.id)
          : remembered_build{build.announced, build.id, remembered_build::state::refused, 0};
  // A record that cannot be written is only logged: the caller still gets the probe's failure, so
  // the build is turned down in this run either way.
  if (auto kept = remember(program, entry); !kept) {
    log_event("remember", {{"build", build.announced}, {"why", kept.error().message}});
  }
  return failure{cause::file, probe.why};
}

}  // namespace zul
