// A new build of the updater proves it runs before it replaces the old one,
// a failed hand-over puts the old one back, and a refused build is not
// fetched again. Bad builds are shell scripts and bytes, signed and
// published like any build; the updater is a real one, copied into a folder
// of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "support/cases.h"
#include "support/e2e.h"
#include "support/patches.h"
#include "support/site.h"
#include "update/self/candidate.h"
#include "update/self/probe.h"
#include "update/self/refused_builds.h"

namespace zul::test {
namespace {

const std::string crashes_at_start = "#!/bin/sh\nkill -SEGV $$\n";
const std::string exits_127 = "#!/bin/sh\nexit 127\n";
// Answer as build 2, but trust no key, or only another one.
const std::string trusts_no_key = "#!/bin/sh\necho 'updater 2'\necho 'keys ninguna'\n";
const std::string trusts_another_key =
    "#!/bin/sh\necho 'updater 2'\necho 'keys 0123456789ABCDEF'\n";

// The id of the key the test updaters trust and sign with.
std::string test_key_id() {
  const std::string pub = read_file(ZUL_TEST_PUBLIC_KEY_FILE);
  const std::size_t line = pub.find('\n') + 1;
  auto keys = trusted_keys::parse(pub.substr(line, pub.find('\n', line) - line));
  return keys ? keys->ids() : "";
}
const std::string wrong_number = "#!/bin/sh\necho 'updater 5'\necho 'keys X'\n";
const std::string silent = "#!/bin/sh\nexit 0\n";
// exec: the shell itself is what hangs, so that ending it ends the build.
const std::string hangs = "#!/bin/sh\nexec sleep 30\n";
const std::string not_a_program = random_bytes(4096, 7);
// Answers its probe as build 2 trusting the test key, then does `then`.
std::string answers_then(const std::string& then) {
  return "#!/bin/sh\nif [ \"$1\" = --probe ]; then echo 'updater 2'; echo 'keys " + test_key_id() +
         "'; exit 0; fi\n" + then;
}
// Answers its probe, then crashes in the run handed to it.
const std::string crashes_when_watched = answers_then("kill -SEGV $$\n");

std::string executable(const temp_dir& dir, const std::string& name, const std::string& content) {
  write_file(dir / name, content);
  ::chmod((dir / name).c_str(), 0755);
  return dir / name;
}

TEST(probe, only_a_build_that_answers_with_the_announced_number_is_proven) {
  temp_dir dir;
  const struct {
    const char* name;
    std::string content;  // empty: the real build 2
    std::uint64_t announced;
    probe_verdict verdict;
    std::string why;
  } cases[] = {
      {"next", "", 2, probe_verdict::proven, ""},
      {"next_as_3", "", 3, probe_verdict::refused, self_text::claims_build("", 2)},
      {"crash", crashes_at_start, 2, probe_verdict::refused, platform_text::killed_by_signal(11)},
      {"exit127", exits_127, 2, probe_verdict::refused, platform_text::exited_with(127)},
      {"wrong", wrong_number, 2, probe_verdict::refused, self_text::claims_build("", 5)},
      {"silent", silent, 2, probe_verdict::refused, self_text::not_an_updater("", probe_argument)},
      {"hang", hangs, 2, probe_verdict::timed_out, self_text::no_answer_in("", 1)},
      {"bytes", not_a_program, 2, probe_verdict::refused, self_text::cannot_run("", "")},
      {"trusts_no_key", trusts_no_key, 2, probe_verdict::refused,
       self_text::distrusts_signer("", test_key_id())},
      {"trusts_another_key", trusts_another_key, 2, probe_verdict::refused,
       self_text::distrusts_signer("", test_key_id())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.content.empty() ? std::string(ZUL_UPDATER_NEXT) : executable(dir, c.name, c.content);
    const auto start = std::chrono::steady_clock::now();
    const probe_result result = probe_build({path, c.announced, test_key_id(), "00ff"}, 1);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_NE(result.why.find(c.why), std::string::npos) << result.why;
    if (c.verdict != probe_verdict::proven) {
      EXPECT_NE(result.why.find(path), std::string::npos) << result.why;
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
  }
  EXPECT_EQ(probe_build({dir / "missing", 2, test_key_id(), "00ff"}, 1).verdict,
            probe_verdict::refused);
}

// A build's answer counts once the build has ended, whatever it left
// running: a process sharing its output, or one that left its group and
// session. Nothing it started outlives its probe.
TEST(probe, waits_for_the_build_and_ends_all_it_started) {
  temp_dir dir;
  const std::string answer = "echo 'updater 2'\necho 'keys " + test_key_id() + "'\n";
  const struct {
    const char* name;
    std::string starts;
  } cases[] = {
      {"sharing_its_output", "sleep 30 &\n"},
      {"detached", "setsid sleep 30 </dev/null >/dev/null 2>&1 &\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pid_file = dir / (std::string(c.name) + ".pid");
    const std::string path =
        executable(dir, c.name, "#!/bin/sh\n" + c.starts + "echo $! >" + pid_file + "\n" + answer);
    const auto start = std::chrono::steady_clock::now();
    const probe_result result = probe_build({path, 2, test_key_id(), "00ff"}, 5);
    EXPECT_EQ(result.verdict, probe_verdict::proven) << result.why;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4);
    const pid_t left = std::stoi(read_file(pid_file));
    EXPECT_NE(::kill(left, 0), 0) << "process " << left << " outlived the probe";
    ::kill(left, SIGKILL);
  }
}

TEST(probe, a_probed_build_answers_and_touches_nothing) {
  temp_dir dir;
  test_server server{ZUL_TEST_PORT};
  server.set("/ZUL/VERSION.txt", {200,
                                  "\xEF\xBB\xBF"
                                  "120\nupdater 3\n"});
  ASSERT_EQ(run_command("cd " + shell_quote(dir.path()) + " && " + shell_quote(ZUL_UPDATER_NEXT) +
                        " --probe >../probe-out-" + std::to_string(::getpid()) + " 2>&1"),
            0);
  const std::string out_path =
      std::filesystem::path(dir.path()).parent_path() / ("probe-out-" + std::to_string(::getpid()));
  const std::string out = read_file(out_path);
  std::filesystem::remove(out_path);
  const probe_answer_read answer = read_probe_answer(out);
  EXPECT_EQ(answer.build, 2u);
  EXPECT_EQ(answer.keys, std::vector<std::string>{test_key_id()});
  EXPECT_EQ(out.rfind("updater 2\nkeys ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_EQ(list_directory(dir.path()), "");
  EXPECT_EQ(server.requests(), 0);
}

TEST(refused_builds, the_memory_file_and_slow_probes) {
  temp_dir dir;
  const std::string program = dir / "updater";
  EXPECT_FALSE(read_remembered(program));
  ASSERT_TRUE(remember(program, {7, "00ff", remembered_build::state::refused, 0}));
  EXPECT_EQ(read_file(program + ".refused"), "7 00ff refused\n");
  EXPECT_TRUE(remembered_as_refused(program, 7));
  EXPECT_FALSE(remembered_as_refused(program, 8));

  for (const char* damaged :
       {"", "7 00ff\n", "7 00ff refused x\n", "x 00ff refused\n", "7 00FF refused\n",
        "7 00ff slow3\n", "7 00ff Refused\n", "99999999999999999999 00ff refused\n"}) {
    SCOPED_TRACE(damaged);
    write_file(program + ".refused", damaged);
    EXPECT_FALSE(read_remembered(program));
    EXPECT_FALSE(remembered_as_refused(program, 7));
  }

  // Three probes in a row that run out of time refuse the build; another
  // build, or another signature of it, starts the count again.
  std::optional<remembered_build> entry;
  for (int probe = 1; probe <= 3; ++probe) {
    entry = after_slow_probe(entry, 7, "00ff");
    ASSERT_TRUE(remember(program, *entry));
    entry = read_remembered(program);
    ASSERT_TRUE(entry);
    EXPECT_EQ(remembered_as_refused(program, 7), probe == 3) << probe;
  }
  EXPECT_EQ(
      after_slow_probe(remembered_build{7, "00ff", remembered_build::state::slow, 2}, 7, "0abc")
          .slow_probes,
      1);
  EXPECT_EQ(
      after_slow_probe(remembered_build{7, "00ff", remembered_build::state::slow, 2}, 8, "00ff")
          .slow_probes,
      1);
}

const std::string build_path = "/ZUL/updater/2/updater.exe";
const std::string not_replaced = self_text::not_replaced;

class probe_e2e : public e2e {
 public:
  probe_e2e() {
    std::filesystem::create_directory(work / "program");
    std::filesystem::copy_file(ZUL_UPDATER_PROBE, updater());
  }

  std::string updater() const { return work / "program/updater"; }

  // Publishes the new release as 120 and `content` as updater build
  // `build`, with the publishing scripts, and serves what they lay out. The
  // builds are the faults the probe refuses, which the scripts' own probe
  // and check would refuse first: they are not run.
  void publish_site(const std::string& content, int build) {
    write_file(work / "build", content);
    test::publish_site(server, work.path(), new_release, work / "build", build,
                       {ZUL_PUBLISH, ZUL_PUBLISH_UPDATER, ZUL_TEST_SECRET_KEY, ZUL_TEST_SECRET_KEY},
                       test::site_check::skip);
  }

  const std::string old_updater = read_file(ZUL_UPDATER_PROBE);
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The run ended well and started the new release once, at its end.
void expect_new_release_started(const probe_e2e& t, const run_output& result) {
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(ends_with(result.out, started("new")));
  EXPECT_EQ(count_of(result.out, "started]"), 1u) << result.out;
  EXPECT_EQ(t.installed(), t.new_release);
}

struct bad_build : named_case {
  std::string content;
  std::string why;    // part of the one line
  int refused_after;  // runs that fetch and probe it
};

class bad_builds : public probe_e2e, public testing::WithParamInterface<bad_build> {};

// Whatever a bad build does, the old updater stays, the release is installed
// and the application started in this run and the next; once refused, the
// build costs no request while the server announces it.
TEST_P(bad_builds, are_refused_by_the_probe_and_not_fetched_again) {
  const bad_build& row = GetParam();
  publish_site(row.content, 2);
  for (int run_number = 1; run_number <= row.refused_after; ++run_number) {
    SCOPED_TRACE(run_number);
    const auto result = run(updater());
    expect_new_release_started(*this, result);
    ASSERT_EQ(count_of(result.out, not_replaced), 1u) << result.out;
    const std::size_t line = result.out.find(not_replaced);
    const std::string text = result.out.substr(line, result.out.find('\n', line) - line);
    EXPECT_NE(text.find(row.why), std::string::npos) << text;
    EXPECT_TRUE(read_file(updater()) == old_updater);
    EXPECT_EQ(server.hits(build_path), run_number);
  }
  EXPECT_EQ(read_file(updater() + ".refused").rfind("2 ", 0), 0u);
  EXPECT_NE(read_file(updater() + ".refused").find(" refused\n"), std::string::npos);
  EXPECT_EQ(list_directory(work / "program"), "updater updater.refused");

  const int before = server.requests();
  const auto next = run(updater());
  expect_new_release_started(*this, next);
  EXPECT_EQ(next.out.find(not_replaced), std::string::npos) << next.out;
  // The signed version file alone, as in any run with nothing to do.
  EXPECT_EQ(server.requests() - before, 1);
  EXPECT_EQ(server.hits(build_path), row.refused_after);
  EXPECT_EQ(server.hits(build_path + ".minisig"), row.refused_after);
  EXPECT_TRUE(read_file(updater()) == old_updater);
}

INSTANTIATE_TEST_SUITE_P(
    rows, bad_builds,
    testing::Values(
        bad_build{"crashes_at_start", crashes_at_start, platform_text::killed_by_signal(11), 1},
        bad_build{"exits_127", exits_127, platform_text::exited_with(127), 1},
        bad_build{"wrong_build_number", wrong_number, self_text::claims_build("", 5), 1},
        bad_build{"hangs", hangs, self_text::no_answer_in("", 1), 3},
        bad_build{"not_a_program", not_a_program, self_text::cannot_run("", ""), 1},
        // A real build that trusts no key: swapped in, it would refuse every
        // release and every later build.
        bad_build{"trusts_no_key", read_file(ZUL_UPDATER_NEXT_NOKEY),
                  self_text::distrusts_signer("", test_key_id()), 1}),
    case_name());

// A refused build stays refused only while it is announced: a higher one is
// tried as usual.
TEST_F(probe_e2e, a_higher_build_is_tried_after_a_refused_one) {
  publish_site(exits_127, 2);
  expect_new_release_started(*this, run(updater()));
  EXPECT_EQ(server.hits(build_path), 1);
  publish_site(crashes_at_start, 3);
  const auto result = run(updater());
  expect_new_release_started(*this, result);
  EXPECT_EQ(server.hits("/ZUL/updater/3/updater.exe"), 1);
  EXPECT_NE(result.out.find(platform_text::killed_by_signal(11)), std::string::npos) << result.out;
  EXPECT_EQ(read_file(updater() + ".refused").rfind("3 ", 0), 0u);
}

// A good build passes its probe, takes the run over and leaves nothing
// remembered.
TEST_F(probe_e2e, a_good_build_is_proven_and_handed_the_run) {
  publish_site(read_file(ZUL_UPDATER_NEXT), 2);
  const auto result = run(updater());
  expect_new_release_started(*this, result);
  EXPECT_EQ(result.out.rfind(self_text::announcement(2) + announcement, 0), 0u) << result.out;
  EXPECT_TRUE(read_file(candidate_program(updater())) == read_file(ZUL_UPDATER_NEXT));
  EXPECT_EQ(list_directory(work / "program"), "updater updater.candidate");
  EXPECT_NE(read_file(install + "/updater.log").find("probe build=2 result=proven"),
            std::string::npos);
}

namespace crash {

// True once process `pid` has ended (gone, or a zombie nobody reaped).
bool ended(pid_t pid) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string stat;
    if (!file_exists("/proc/" + std::to_string(pid) + "/stat")) return true;
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(") ");
    if (state != std::string::npos && stat[state + 2] == 'Z') return true;
    ::usleep(20 * 1000);
  }
  return false;
}

}  // namespace crash

// A run killed at any moment of a probe or of a watched run leaves the
// updater's own file whole and untouched, never a probe or a candidate
// running on, and the next runs that start it update and start the
// application.
TEST_F(probe_e2e, kills_during_the_probe_and_the_watched_run_leave_a_whole_updater) {
  const std::string probe_pid = work / "probe.pid";
  const std::string recorded_hang =
      "#!/bin/sh\necho $$ >" + shell_quote(probe_pid) + "\nexec sleep 30\n";
  std::mt19937 random(20261216);
  for (const std::string* build : {&recorded_hang, &crashes_when_watched}) {
    SCOPED_TRACE(build == &recorded_hang ? "hang" : "crash when watched");
    publish_site(*build, 2);
    const auto reset = [this]() {
      write_file(install + "/ZUL.exe", old_release);
      ::unlink((install + "/ZUL.exe.minisig").c_str());
      ::unlink((updater() + ".refused").c_str());
      std::filesystem::remove_all(candidate_folder(updater()));
    };
    reset();
    const double whole = run(updater()).seconds;
    std::uniform_real_distribution<double> anywhere(0, whole);
    int during_probe = 0, with_candidate = 0;
    for (int round = 0; round < 8; ++round) {
      const double delay = anywhere(random);
      SCOPED_TRACE("kill after " + std::to_string(delay) + " s");
      reset();
      ::unlink(probe_pid.c_str());
      const pid_t killed = start(work / "killed", updater());
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      ::kill(killed, SIGKILL);
      ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
      if (file_exists(probe_pid)) {
        ++during_probe;
        EXPECT_TRUE(crash::ended(std::stoi(read_file(probe_pid)))) << "the probe ran on";
      }
      EXPECT_TRUE(read_file(updater()) == old_updater);
      struct stat info {};
      ASSERT_EQ(::stat(updater().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0755u);
      if (file_exists(candidate_program(updater()))) ++with_candidate;
      // The hang takes three runs to be refused, the crash one watched run;
      // each starts the application.
      for (int next_run = 0; next_run < 3; ++next_run) {
        const auto next = run(updater());
        expect_new_release_started(*this, next);
        if (read_file(updater() + ".refused").find("refused") != std::string::npos) break;
      }
      EXPECT_TRUE(read_file(updater()) == old_updater);
      EXPECT_FALSE(file_exists(candidate_program(updater())));
    }
    std::printf(
        "%s: 8 kills over a %d ms run (%d during the probe, %d with a candidate in place)\n",
        build == &recorded_hang ? "probe of a hanging build" : "watched crash",
        static_cast<int>(whole * 1000), during_probe, with_candidate);
  }
}
}  // namespace
}  // namespace zul::test
