// Staged rollout, end to end: the share lines of the version file against a fixed
// installation number, the number kept beside the application, and a
// release withdrawn by publishing the one before it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/cases.h"
#include "support/e2e.h"
#include "update/rollout.h"
#include "update/self/candidate.h"

namespace zul::test {
namespace {

const std::string held = update_text::release_held;

// The run announced the release, fetched it (its progress line between) and
// started it.
void expect_fetched_and_started(const run_output& result) {
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.rfind(announcement, 0), 0u) << result.out;
  EXPECT_TRUE(ends_with(result.out, started("new")));
}

class rollout_e2e : public e2e {
 public:
  // The release published as 120 with `lines` after the version file's
  // first line.
  void publish_with(const std::string& lines) {
    publish("120", new_release);
    server.set("/ZUL/VERSION.txt", {200,
                                    "\xEF\xBB\xBF"
                                    "120\n" +
                                        lines});
  }
  std::string number_path() const { return install + "/ZUL.exe.rollout"; }
};

TEST_F(rollout_e2e, a_share_against_a_fixed_installation_number) {
  const struct {
    const char* lines;
    bool taken;
  } cases[] = {
      {"rollout release 43\n", true},
      {"rollout release 42\n", false},
      {"rollout release 0\n", false},
      {"rollout release 100\n", true},
      {"", true},
      {"rollout release plenty\n", true},
      {"rollout updater 0\n", true},
      {"updater 1\nrollout release 10\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    write_file(install + "/ZUL.exe", old_release);
    ::unlink((install + "/ZUL.exe.minisig").c_str());
    write_file(number_path(), "42\n");
    publish_with(c.lines);
    const int before = server.requests();
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.out;
    if (c.taken) {
      expect_fetched_and_started(result);
      EXPECT_EQ(installed(), new_release);
    } else {
      // As a run with nothing to do, without even the release's signature.
      EXPECT_EQ(result.out, held + closing + " [old started]\n");
      EXPECT_EQ(installed(), old_release);
      EXPECT_EQ(server.requests() - before, 1);
    }
    EXPECT_EQ(read_file(number_path()), "42\n");
  }
}

// A folder without the application has nothing else to start.
TEST_F(rollout_e2e, a_folder_without_the_application_takes_a_halted_release) {
  ::unlink((install + "/ZUL.exe").c_str());
  publish_with("rollout release 0\n");
  expect_fetched_and_started(run());
  EXPECT_EQ(installed(), new_release);
}

TEST_F(rollout_e2e, the_number_is_made_once_kept_and_made_again_when_damaged) {
  // Everyone or no one: no number is needed.
  for (const char* lines : {"", "rollout release 0\n"}) {
    publish_with(lines);
    EXPECT_EQ(run().status, 0);
    EXPECT_FALSE(file_exists(number_path())) << lines;
  }
  write_file(install + "/ZUL.exe", old_release);
  publish_with("rollout release 50\n");
  const auto first = run();
  ASSERT_TRUE(file_exists(number_path()));
  const std::string kept = read_file(number_path());
  const bool taken = std::stoi(kept) < 50;
  EXPECT_EQ(installed(), taken ? new_release : old_release) << kept;
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(read_file(number_path()), kept);
  }
  write_file(number_path(), "garbage");
  EXPECT_EQ(run().status, 0);
  const std::string made = read_file(number_path());
  EXPECT_EQ(std::to_string(std::stoi(made)) + "\n", made);
  EXPECT_LT(std::stoi(made), 100);
}

TEST_F(rollout_e2e, an_updater_build_is_offered_by_its_own_share) {
  write_file(work / "ZUL-120.exe", new_release);
  ASSERT_EQ(run_command(shell_quote(ZUL_PUBLISH) + " 120 " + shell_quote(work / "ZUL-120.exe") +
                        " " + shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(work / "site") +
                        " 2>/dev/null"),
            0);
  ASSERT_EQ(run_command(shell_quote(ZUL_PUBLISH_UPDATER) + " 2 " + shell_quote(ZUL_UPDATER_NEXT) +
                        " " + shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(work / "site") +
                        " --rollout 42"),
            0);
  for (const char* file : {"120/ZUL.exe", "120/ZUL.exe.minisig", "updater/2/updater.exe",
                           "updater/2/updater.exe.minisig", "VERSION.txt"}) {
    server.set(std::string("/ZUL/") + file, {200, read_file(work / "site/ZUL/" + file)});
  }
  std::filesystem::create_directory(work / "program");
  const std::string updater = work / "program/updater";
  std::filesystem::copy_file(ZUL_UPDATER, updater);

  write_file(number_path(), "42\n");
  const auto held_back = run(updater);
  expect_fetched_and_started(held_back);
  EXPECT_EQ(server.hits("/ZUL/updater/2/updater.exe.minisig"), 0);
  EXPECT_TRUE(read_file(updater) == read_file(ZUL_UPDATER));

  write_file(number_path(), "41\n");
  const auto taken = run(updater);
  EXPECT_EQ(taken.status, 0) << taken.out;
  EXPECT_EQ(taken.out.rfind(self_text::announcement(2), 0), 0u) << taken.out;
  EXPECT_TRUE(read_file(candidate_program(updater)) == read_file(ZUL_UPDATER_NEXT));
}

// A release withdrawn by publishing the one before it again, signed anew:
// an installation that took the withdrawn one goes back, one that never
// took it keeps what it has without a download.
TEST_F(rollout_e2e, a_withdrawn_release_is_replaced_by_the_one_before_it) {
  const std::int64_t now = std::time(nullptr);
  const std::string withdrawn = release_script("withdrawn");
  serve("120", new_release, sign(new_release, release_comment("120", now - 100)));
  ASSERT_EQ(run().status, 0);
  const std::string never_took = work / "never-took";
  std::filesystem::copy(install, never_took);

  serve("121", withdrawn, sign(withdrawn, release_comment("121", now - 50)));
  ASSERT_EQ(run().status, 0);
  ASSERT_EQ(installed(), withdrawn);

  const std::string again = sign(new_release, release_comment("120", now));
  serve("120", new_release, again);
  const auto back = run();
  expect_fetched_and_started(back);
  EXPECT_EQ(installed(), new_release);
  EXPECT_EQ(kept_signature(), again);

  std::filesystem::remove_all(install);
  std::filesystem::copy(never_took, install);
  const int fetched = server.hits("/ZUL/120/ZUL.exe");
  const auto stays = run();
  EXPECT_EQ(stays.status, 0) << stays.out;
  EXPECT_EQ(stays.out, announcement + update_text::already_current("1.2.0") + started("new"));
  EXPECT_EQ(server.hits("/ZUL/120/ZUL.exe"), fetched);
  EXPECT_EQ(kept_signature(), again);
}

}  // namespace
}  // namespace zul::test
