// How long a misbehaving server can hold the application back: the real
// updater, built with a 3 s stall limit, 2 s for the version file and the
// signature together once connected, and so 6 s without data for the whole
// release download, against servers that go silent or drip. Each row names
// the limit that must end the wait, and the run must end within that limit,
// a second of libcurl's polling and half a second for the rest of the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/cases.h"
#include "support/e2e.h"
#include "support/patches.h"
#include "transfer/messages.h"
#include "update/self/messages.h"

namespace zul::test {
namespace {

const std::string check_limit = transfer_text::timed_out(transfer_text::checks_deadline(2));
const std::string release_limit = transfer_text::timed_out(transfer_text::silence_limit(6));

class waits;

struct wait_row : named_case {
  std::function<void(waits&)> setup;
  std::string message;  // part of the printed reason; empty: the run succeeds
  double max_seconds;
};

class waits : public e2e, public testing::WithParamInterface<wait_row> {
 public:
  // Large enough that halves and pieces fall inside the body.
  const std::string big_release = new_release + "# " + std::string(256 * 1024, 'z') + "\n";

  // Serves what `path` serves, the way `how` says.
  void misbehave(const std::string& path, behaviour how, std::size_t piece = 64 * 1024,
                 int pause_ms = 20) {
    response r{200, path == release_path ? big_release : server_body(path), how};
    r.etag = "\"waits\"";
    r.piece = piece;
    r.pause = std::chrono::milliseconds(pause_ms);
    server.set(path, r);
  }

 private:
  std::string server_body(const std::string& path) {
    if (path == version_path) return version_file("120");
    if (path == signature_path) return read_file(work / "signed.minisig");
    return zstd_frame(big_release, path == compressed_path ? "" : old_release);
  }
};

TEST_P(waits, the_run_ends_within_the_limit_that_applies) {
  const wait_row& r = GetParam();
  publish("120", big_release);
  r.setup(*this);
  const auto result = run();
  EXPECT_EQ(result.status, r.message.empty() ? 0 : 1) << result.out;
  EXPECT_NE(result.out.find(r.message), std::string::npos) << result.out;
  EXPECT_LT(result.seconds, r.max_seconds) << result.out;
  EXPECT_EQ(installed(), r.message.empty() ? big_release : old_release);
}

INSTANTIATE_TEST_SUITE_P(
    rows, waits,
    testing::Values(
        // Before the announcement: one deadline for both small files.
        wait_row{"version_silent_after_accepting",
                 [](waits& t) { t.misbehave(version_path, behaviour::stall_headers); },
                 "VERSION.txt: " + check_limit, 3.5},
        wait_row{"version_silent_after_its_headers",
                 [](waits& t) { t.misbehave(version_path, behaviour::stall_body); },
                 "VERSION.txt: " + check_limit, 3.5},
        wait_row{"version_dripped",
                 [](waits& t) { t.misbehave(version_path, behaviour::drip, 1, 100); },
                 "VERSION.txt: " + check_limit, 3.5},
        wait_row{"signature_silent_after_accepting",
                 [](waits& t) { t.misbehave(signature_path, behaviour::stall_headers); },
                 "ZUL.exe.minisig: " + check_limit, 3.5},
        // The signature gets what the version file left, not 2 s of its own.
        wait_row{"slow_version_then_silent_signature",
                 [](waits& t) {
                   t.misbehave(version_path, behaviour::trickle, 2, 400);
                   t.misbehave(signature_path, behaviour::stall_headers);
                 },
                 "ZUL.exe.minisig: " + check_limit, 3.5},
        // The release: retries after a stall draw on one budget of silence.
        wait_row{"release_stalled_mid_body_on_every_attempt",
                 [](waits& t) { t.misbehave(release_path, behaviour::stall_body); },
                 "120/ZUL.exe: " + release_limit, 8.5},
        wait_row{"release_silent_after_accepting_on_every_attempt",
                 [](waits& t) { t.misbehave(release_path, behaviour::stall_headers); },
                 "120/ZUL.exe: " + release_limit, 8.5},
        // Ways after the budget is spent get only what a steady server needs.
        wait_row{"every_way_stalls",
                 [](waits& t) {
                   t.misbehave(patch_path("120", t.old_release), behaviour::stall_body);
                   t.misbehave(compressed_path, behaviour::stall_body);
                   t.misbehave(release_path, behaviour::stall_body);
                 },
                 "120/ZUL.exe: " + release_limit, 11.5},
        // Pauses under a second are how a slow link delivers, not silence:
        // this release takes longer than the budget and still arrives.
        wait_row{"slow_but_steady_release",
                 [](waits& t) {
                   t.misbehave(release_path, behaviour::trickle, t.big_release.size() / 9 + 1, 800);
                 },
                 "", 10}),
    case_name());

// Each group of requests has bounds of its own: an updater build whose
// download spends all its silence leaves the release's signature a
// deadline of its own, and the release a budget of silence of its own.
TEST_F(e2e, a_stalled_updater_build_leaves_the_release_its_own_bounds) {
  const std::string program = work / "program";
  ::mkdir(program.c_str(), 0755);
  const std::string updater = program + "/updater";
  std::filesystem::copy_file(ZUL_UPDATER, updater);
  const std::string release = new_release + "# " + std::string(256 * 1024, 'z') + "\n";
  publish("120", release);
  // Two silences that fit in the release's own budget, not in a spent one.
  response slow{200, release, behaviour::trickle};
  slow.piece = release.size() / 2 + 1;
  slow.pause = std::chrono::milliseconds(2200);
  server.set(release_path, slow);
  server.set(version_path, {200, version_file("120") + "updater 2\n"});

  // Every attempt at the build stalls, until its silence is spent.
  const std::string build = "never arrives whole\n" + std::string(64 << 10, 'b');
  const std::string build_path = "/ZUL/updater/2/updater.exe";
  server.set(build_path + ".minisig",
             {200, sign(build, "timestamp:1765800000\tfile:updater.exe\tbuild:2\thashed")});
  response stalled{200, build, behaviour::stall_body};
  stalled.etag = "\"build\"";
  server.set(build_path, stalled);

  const auto result = run(updater);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find(self_text::not_replaced), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("updater.exe: " + release_limit), std::string::npos) << result.out;
  EXPECT_EQ(installed(), release);
  EXPECT_GE(server.hits(build_path), 2) << "the build's download was retried";
  EXPECT_LT(result.seconds, 14) << result.out;
}

}  // namespace
}  // namespace zul::test
