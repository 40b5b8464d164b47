#include "update/self/probe.h"

#include <charconv>

#include "platform/platform.h"
#include "update/run_log.h"
#include "update/self/messages.h"
#include "update/self/refused_builds.h"

namespace zul {
namespace {

constexpr const char* answer_word = "updater ";

}  // namespace

std::string probe_answer(std::uint64_t build, const outcome<trusted_keys>& keys) {
  std::string ids = keys ? keys->ids() : "";
  // One word: the ids without the blanks of a message.
  for (auto at = ids.find(' '); at != std::string::npos; at = ids.find(' ', at)) ids.erase(at, 1);
  return answer_word + std::to_string(build) + "\nkeys " + ids + "\n";
}

std::uint64_t answered_build(const std::string& output) {
  std::string line = output.substr(0, output.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::size_t word = std::char_traits<char>::length(answer_word);
  if (line.compare(0, word, answer_word) != 0 || line.size() == word) return 0;
  std::uint64_t build = 0;
  const char* end = line.data() + line.size();
  const auto [stop, error] = std::from_chars(line.data() + word, end, build);
  if (error != std::errc() || stop != end) return 0;
  return build;
}

probe_result probe_build(const std::string& path, std::uint64_t announced, long seconds) {
  const std::string name = self_text::build_name(path, announced);
  auto run = platform::run_captured(path, probe_argument, seconds);
  if (!run) {
    return {probe_verdict::refused, self_text::cannot_run(name, run.error().message)};
  }
  const platform::program_end& end = run->end;
  if (end.how == platform::program_end::kind::timed_out) {
    return {probe_verdict::timed_out, self_text::no_answer_in(name, seconds)};
  }
  if (end.how != platform::program_end::kind::exited || end.code != 0) {
    return {probe_verdict::refused, self_text::failed_probe(name, platform::describe_end(end))};
  }
  const std::uint64_t answered = answered_build(run->output);
  if (answered == 0) {
    return {probe_verdict::refused, self_text::not_an_updater(name, probe_argument)};
  }
  if (answered != announced) {
    return {probe_verdict::refused, self_text::claims_build(name, answered)};
  }
  return {probe_verdict::proven, {}};
}

outcome<void> prove_build(const std::string& path, std::uint64_t announced, const std::string& id,
                          const std::string& program, long seconds) {
  const probe_result probe = probe_build(path, announced, seconds);
  const char* verdict = probe.verdict == probe_verdict::proven    ? "proven"
                        : probe.verdict == probe_verdict::refused ? "refused"
                                                                  : "timed_out";
  log_event("probe", {{"build", announced}, {"result", verdict}, {"why", probe.why}});
  if (probe.verdict == probe_verdict::proven) return {};
  // A slow first start (an antivirus) gets more chances; anything else is
  // what this build does on this system.
  const remembered_build entry =
      probe.verdict == probe_verdict::timed_out
          ? after_slow_probe(read_remembered(program), announced, id)
          : remembered_build{announced, id, remembered_build::state::refused, 0};
  if (auto kept = remember(program, entry); !kept) {
    log_event("remember", {{"build", announced}, {"why", kept.error().message}});
  }
  return failure{cause::file, probe.why};
}

}  // namespace zul
