// Staged rollout: the share lines of the version file against a fixed
// installation number, the number kept beside the application, and a
// release withdrawn by publishing the one before it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/e2e.h"
#include "update/rollout.h"

namespace zul::test {
namespace {

// Checks staged rollout first through rollout_share and installation_number on files in a
// temporary folder, then through runs of the real updater against the local test server. Two
// inputs meet in those runs: the number file beside ZUL.exe and the share lines served after the
// tag in VERSION.txt. An installation takes a build when its number is below the share. The
// end-to-end tests therefore prepare the folder and the served files first, call run(), and then
// compare the printed text, the installed script and, in places, the server's request counts.
TEST(rollout_share, lines_after_the_first_give_the_share_of_each_kind) {
  const struct {
    std::string version_file;
    int release;
    int updater;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "120\n",
       100, 100},
      {"\xEF\xBB\xBF"
       "120\nrollout release 20\n",
       20, 100},
      {"\xEF\xBB\xBF"
       "120\nupdater 7\nrollout release 0\nrollout updater 50\n",
       0, 50},
      {"120\r\nupdater 7\r\nrollout updater 5\r\nrollout release 100\r\n", 100, 5},
      {"120\nrollout release 20\nrollout release 30\n", 20, 100},
      // Anything but "rollout", the word and 0-100 is no share.
      {"120\nrollout release 101\n", 100, 100},
      {"120\nrollout release -1\n", 100, 100},
      {"120\nrollout release 2O\n", 100, 100},
      {"120\nrollout release\n", 100, 100},
      {"120\nrollout  release 20\n", 100, 100},
      {"120\nrollout release 20 \n", 100, 100},
      {"120\nRollout release 20\n", 100, 100},
      {"120\nrollout application 20\n", 100, 100},
      {"120\nrollout release 0020\n", 100, 100},
      // The first line is the tag, never a share.
      {"rollout release 20\n", 100, 100},
      {"", 100, 100},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version_file);
    write_file(dir / "VERSION.txt", c.version_file);
    // Both kinds are read from the same file, so a row also shows that a line for one kind leaves
    // the other at 100.
    EXPECT_EQ(rollout_share(dir / "VERSION.txt", rollout_of::release), c.release);
    EXPECT_EQ(rollout_share(dir / "VERSION.txt", rollout_of::updater), c.updater);
  }
  // A version file that cannot be found counts like one without share lines: everyone.
  EXPECT_EQ(rollout_share(dir / "missing", rollout_of::release), 100);
}

TEST(installation_number, is_kept_and_made_again_when_damaged) {
  temp_dir dir;
  const std::string path = dir / "ZUL.exe.rollout";
  // The file must hold a plain decimal from 0 to 99 and one newline. Writing the parsed number out
  // again and comparing catches what std::stoi tolerates: "07\n" parses as 7, which gives back
  // "7\n". The ASSERT leaves only this lambda, not the test.
  const auto well_formed = [&path]() {
    const std::string text = read_file(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    const int number = std::stoi(text);
    EXPECT_EQ(std::to_string(number) + "\n", text);
    EXPECT_GE(number, 0);
    EXPECT_LT(number, 100);
  };
  // No file exists yet, so this call has to draw a number and store it.
  const int made = installation_number(path);
  well_formed();
  EXPECT_EQ(read_file(path), std::to_string(made) + "\n");
  EXPECT_EQ(installation_number(path), made);
  // Both ends of the range, 0 here and 99 below, are valid and must be returned as they stand, not
  // drawn again.
  write_file(path, "0\n");
  EXPECT_EQ(installation_number(path), 0);
  write_file(path, "99\n");
  EXPECT_EQ(installation_number(path), 99);

  std::set<int> seen;
  for (const char* damaged :
       {"", "\n", "abc\n", "100\n", "07\n", "42", "42\n\n", "-1\n", " 4\n", "4 \n", "4\r\n"}) {
    SCOPED_TRACE(damaged);
    write_file(path, damaged);
    const int number = installation_number(path);
    well_formed();
    // A second call must find the replacement on disk; a number that was returned but not stored
    // would almost surely differ here.
    EXPECT_EQ(installation_number(path), number);
    seen.insert(number);
  }
  // Drawn, not fixed: eleven draws from 100 numbers are not all alike.
  EXPECT_GT(seen.size(), 1u);
  // Rewriting the number must leave no other file behind in the folder.
  EXPECT_EQ(list_directory(dir.path()), "ZUL.exe.rollout");
}

// Spelled out here instead of taken from the updater's message headers, so a change of the wording
// has to be made here too.
const std::string held = "No hay actualizaciones de ZUL para esta instalacion por ahora.";

// The run announced the release, fetched it (its progress line between) and
// started it.
void expect_fetched_and_started(const run_output& result) {
  EXPECT_EQ(result.status, 0) << result.out;
  // Searching backwards from position 0 can match only at the start, so this means "begins with".
  EXPECT_EQ(result.out.rfind(announcement, 0), 0u) << result.out;
  const std::string ending = closing + " [new started]\n";
  // Without this stop, a shorter output would make the unsigned subtraction below wrap around and
  // substr throw.
  ASSERT_GE(result.out.size(), ending.size()) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending) << result.out;
}

class rollout_e2e : public e2e {
 public:
  // The release published as 120 with `lines` after the version file's
  // first line.
  void publish_with(const std::string& lines) {
    // publish() also serves a VERSION.txt holding the tag alone, so the one with the share lines
    // has to be set after it.
    publish("120", new_release);
    server.set("/ZUL/VERSION.txt", {200,
                                    "\xEF\xBB\xBF"
                                    "120\n" +
                                        lines});
  }
  std::string number_path() const { return install + "/ZUL.exe.rollout"; }
};

// With the number 42, a share of 43 takes the release because 42 < 43, while a share of 42 does
// not: the comparison is strict, so a share of 20 covers the numbers 0 to 19.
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
    // A row that took the release leaves the new script and its signature behind; both are reset
    // so that the next row starts from the old installation.
    write_file(install + "/ZUL.exe", old_release);
    ::unlink((install + "/ZUL.exe.minisig").c_str());
    write_file(number_path(), "42\n");
    publish_with(c.lines);
    // The server counts across all rows, so only the difference belongs to this run; when held
    // back, that is the version file alone.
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
    // A run reads a valid number but must not change it, whichever way it decides.
    EXPECT_EQ(read_file(number_path()), "42\n");
  }
}

// A folder without the application has nothing else to start.
TEST_F(rollout_e2e, a_folder_without_the_application_takes_a_halted_release) {
  ::unlink((install + "/ZUL.exe").c_str());
  // No number is below 0, so the share alone would hold this installation back; the missing
  // ZUL.exe is what decides.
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
  // The pass with no share lines installed the new release; the old one is put back so that
  // installed() shows what the next run decides.
  write_file(install + "/ZUL.exe", old_release);
  publish_with("rollout release 50\n");
  const auto first = run();
  ASSERT_TRUE(file_exists(number_path()));
  const std::string kept = read_file(number_path());
  // The number is drawn by the run, so the expected result is worked out from it: 49 takes the
  // release, 50 keeps the old one.
  const bool taken = std::stoi(kept) < 50;
  EXPECT_EQ(installed(), taken ? new_release : old_release) << kept;
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(read_file(number_path()), kept);
  }
  write_file(number_path(), "garbage");
  EXPECT_EQ(run().status, 0);
  const std::string made = read_file(number_path());
  // std::stoi throws if the damaged text is still there, and the comparison rules out anything
  // around the number.
  EXPECT_EQ(std::to_string(std::stoi(made)) + "\n", made);
  EXPECT_LT(std::stoi(made), 100);
}

TEST_F(rollout_e2e, an_updater_build_is_offered_by_its_own_share) {
  write_file(work / "ZUL-120.exe", new_release);
  ASSERT_EQ(run_command(shell_quote(ZUL_PUBLISH) + " 120 " + shell_quote(work / "ZUL-120.exe") +
                        " " + shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(work / "site") +
                        " 2>/dev/null"),
            0);
  // Works on the site folder that the release was just published into, so one VERSION.txt serves
  // both; it is read for the server only after both scripts have run.
  ASSERT_EQ(run_command(shell_quote(ZUL_PUBLISH_UPDATER) + " 2 " + shell_quote(ZUL_UPDATER_NEXT) +
                        " " + shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(work / "site") +
                        " --rollout 42"),
            0);
  for (const char* file : {"120/ZUL.exe", "120/ZUL.exe.minisig", "updater/2/updater.exe",
                           "updater/2/updater.exe.minisig", "VERSION.txt"}) {
    server.set(std::string("/ZUL/") + file, {200, read_file(work / "site/ZUL/" + file)});
  }
  std::filesystem::create_directory(work / "program");
  // The updater replaces its own file, so the test runs a copy; otherwise later tests would start
  // from the wrong build.
  const std::string updater = work / "program/updater";
  std::filesystem::copy_file(ZUL_UPDATER, updater);

  // 42 is not below the updater's share of 42, so that build is held back, yet the release has no
  // share line and still arrives.
  write_file(number_path(), "42\n");
  const auto held_back = run(updater);
  expect_fetched_and_started(held_back);
  EXPECT_EQ(server.hits("/ZUL/updater/2/updater.exe.minisig"), 0);
  EXPECT_EQ(read_file(updater), read_file(ZUL_UPDATER));

  // One lower is enough: 41 < 42, so this run replaces the updater.
  write_file(number_path(), "41\n");
  const auto taken = run(updater);
  EXPECT_EQ(taken.status, 0) << taken.out;
  EXPECT_EQ(taken.out.rfind("Actualizando el actualizador a la version 2 ...\n", 0), 0u)
      << taken.out;
  EXPECT_TRUE(read_file(updater) == read_file(ZUL_UPDATER_NEXT));
}

// A release withdrawn by publishing the one before it again, signed anew:
// an installation that took the withdrawn one goes back, one that never
// took it keeps what it has without a download.
TEST_F(rollout_e2e, a_withdrawn_release_is_replaced_by_the_one_before_it) {
  // The signing times rise with each publication: 100 seconds ago, 50 seconds ago, now. The second
  // 120 thus has a lower tag than 121 but the newest signature.
  const std::int64_t now = std::time(nullptr);
  const std::string withdrawn = release_script("withdrawn");
  serve("120", new_release, sign(new_release, release_comment("120", now - 100)));
  ASSERT_EQ(run().status, 0);
  // Copied while the folder still holds the first 120, to play the installation that never saw
  // 121.
  const std::string never_took = work / "never-took";
  std::filesystem::copy(install, never_took);

  serve("121", withdrawn, sign(withdrawn, release_comment("121", now - 50)));
  ASSERT_EQ(run().status, 0);
  ASSERT_EQ(installed(), withdrawn);

  // The same release bytes under a new signature, which lets the checks tell the second
  // publication from the first.
  const std::string again = sign(new_release, release_comment("120", now));
  serve("120", new_release, again);
  const auto back = run();
  expect_fetched_and_started(back);
  EXPECT_EQ(installed(), new_release);
  EXPECT_EQ(kept_signature(), again);

  // run() works only in the install folder, so the copy is moved into its place.
  std::filesystem::remove_all(install);
  std::filesystem::copy(never_took, install);
  // Earlier runs already downloaded this path, so the count is taken now and must stay the same.
  const int fetched = server.hits("/ZUL/120/ZUL.exe");
  const auto stays = run();
  EXPECT_EQ(stays.status, 0) << stays.out;
  EXPECT_EQ(stays.out, announcement +
                           "ZUL 1.2.0 ya esta instalado y verificado: no hace falta "
                           "descargarlo." +
                           closing + " [new started]\n");
  EXPECT_EQ(server.hits("/ZUL/120/ZUL.exe"), fetched);
  // Although the release is not downloaded, the newer signature replaces the kept one.
  EXPECT_EQ(kept_signature(), again);
}

}  // namespace
}  // namespace zul::test
