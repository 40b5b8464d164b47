// A new build of the updater is a candidate until it has proven itself in
// this installation: each run of the proven build hands the run to it and
// watches, judging it only by what it checks itself; one that fails or says
// what is not so is refused and the run done all the same; one that ends
// well often enough takes the updater's place, and a promoted build whose
// start is cut short hands the run back to the build it replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cases.h"
#include "support/e2e.h"
#include "support/log_reader.h"
#include "support/site.h"
#include "update/self/candidate.h"
#include "update/self/messages.h"
#include "update/self/previous_build.h"

namespace zul::test {
namespace {

// The whole bound the proven test build gives a watched update (17 s, see
// tests/CMakeLists.txt), and what a run may take beyond it.
constexpr double whole_bound_seconds = 17;
constexpr double run_bound_seconds = whole_bound_seconds + 8;

// What the test does while one run goes on.
enum class during {
  nothing,
  crash_the_updater,    // the updater the shortcut starts dies by a signal before the application
  crash_the_candidate,  // the watched candidate does
  close_the_console,    // the updater is killed while the application runs
};

// The pid of a running process whose program is `path`; 0 when none.
pid_t running_program(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = file_exists(entry.path().string() + "/cmdline")
                                    ? read_file(entry.path().string() + "/cmdline")
                                    : "";
    if (command.compare(0, path.size() + 1, path + std::string(1, '\0')) == 0) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// Waits up to ten seconds for `ready`; false when it never was.
bool wait_for(const std::function<bool()>& ready) {
  for (int tries = 0; tries < 500; ++tries) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class candidate : public e2e {
 public:
  candidate() {
    std::filesystem::create_directory(work / "program");
    std::filesystem::copy_file(ZUL_UPDATER_WATCH, updater());
  }

  // The proven updater's own file, what the user's shortcut starts.
  std::string updater() const { return work / "program/updater"; }
  std::string candidate_file() const { return candidate_program(updater()); }

  // Publishes `release` as 120 and `build` as updater build 2, as the
  // publishing scripts do.
  void publish_build(const std::string& build, const std::string& release) {
    write_file(work / "build", build);
    ::chmod((work / "build").c_str(), 0755);
    publish_site(server, work.path(), release, work / "build", 2,
                 {ZUL_PUBLISH, ZUL_PUBLISH_UPDATER, ZUL_TEST_SECRET_KEY, ZUL_TEST_SECRET_KEY});
  }

  // The events of the log named `event`, from the `from`th line on.
  std::vector<logged> events(const std::string& event, std::size_t from = 0) const {
    std::vector<logged> found;
    const std::string path = install + "/updater.log";
    if (!file_exists(path)) return found;
    const auto lines = parse_log(read_file(path));
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].event == event) found.push_back(lines[i]);
    }
    return found;
  }
  std::size_t log_lines() const {
    const std::string path = install + "/updater.log";
    return file_exists(path) ? parse_log(read_file(path)).size() : 0;
  }

  // Build 2 as the test updaters build it, wrapped by a script that counts
  // its watched runs in `n` and does `then` before each (the real build
  // runs after it unless `then` ends the script).
  std::string wrapped(const std::string& then) const {
    return probe_answered_by_real() + "n=$(( $(cat " + shell_quote(work / "runs") +
           " 2>/dev/null || echo 0) + 1 )); echo $n >" + shell_quote(work / "runs") + "\n" + then +
           "exec " + shell_quote(ZUL_UPDATER_NEXT) + " \"$@\"\n";
  }

  // A build 2 that answers its probe as the real one and, once watched,
  // says through its channels (the script's "$2" and "$3") what `speech`
  // says, doing nothing else.
  std::string speaking(const std::string& speech) const {
    return probe_answered_by_real() + speech;
  }

  // Which build the user's shortcut starts: "proven", "new" (build 2 as
  // the test updaters build it) or "other".
  std::string shortcut() const {
    const std::string now = read_file(updater());
    return now == proven ? "proven" : now == next ? "new" : "other";
  }

  const std::string proven = read_file(ZUL_UPDATER_WATCH);
  const std::string next = read_file(ZUL_UPDATER_NEXT);

 private:
  static std::string probe_answered_by_real() {
    return "#!/bin/sh\nif [ \"$1\" = --probe ]; then exec " + shell_quote(ZUL_UPDATER_NEXT) +
           " \"$@\"; fi\n";
  }
};

// Each run ends with the application started once, whatever the candidate
// does.
std::size_t starts_of_the_application(const std::string& out) {
  std::size_t starts = 0;
  for (const char* mark : {" [new started]", " [old started]"}) {
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++starts;
  }
  return starts;
}

// The release, as published, that leaves a helper running, as a tray agent
// does; and one that runs on for two seconds, noting that it started.
std::string release_leaving_a_helper() {
  return release_script("new") + "(sleep 60 </dev/null >/dev/null 2>&1 &)\n";
}
std::string lingering_release(const std::string& marker) {
  return release_script("new") + "sleep 0.5\ntouch " + shell_quote(marker) + "\nsleep 2\n";
}

// One run of a row: what the test does meanwhile, what the watcher makes of
// it ("good", "redo", "refused", or "none" for no watched run), and which
// build the shortcut starts after it.
struct run_step {
  const char* watched;
  const char* shortcut;
  during action = during::nothing;
};

// The runs of a build that works and is promoted, whose first start of its
// own is cut short, followed by `then`.
std::vector<run_step> promoted_and_cut_short(const std::vector<run_step>& then) {
  std::vector<run_step> runs{{"good", "proven"},
                             {"good", "proven"},
                             {"good", "new"},
                             {"none", "new", during::crash_the_updater}};
  runs.insert(runs.end(), then.begin(), then.end());
  return runs;
}

// The release each run of a row serves.
enum class served { plain, with_a_helper, lingering };

// What is left of build 2 after a row's runs: kept (as the candidate or the
// updater), or remembered as refused.
enum class left { kept, refused };

struct candidate_row : named_case {
  std::function<std::string(const candidate&)> build;  // build 2 as published
  std::vector<run_step> runs;
  left after = left::kept;
  served release = served::plain;
  bool installed_first = false;  // the release is installed before the first run
};

class candidates : public candidate, public testing::WithParamInterface<candidate_row> {
 public:
  // One run as `step` says, its output and status.
  run_output run_as(const run_step& step) {
    switch (step.action) {
      case during::nothing:
        return run(updater());
      case during::crash_the_updater:
      case during::crash_the_candidate:
        return crashed_run(step.action == during::crash_the_candidate ? candidate_file()
                                                                      : updater());
      case during::close_the_console:
        break;
    }
    return killed_while_the_application_runs();
  }

 private:
  // A run whose updater, or candidate, `victim` dies by a signal while it
  // waits for a version file that the server holds back.
  run_output crashed_run(const std::string& victim) {
    const response genuine{200, read_file(work / "site/ZUL/VERSION.txt")};
    server.set(version_path, {200, genuine.body, behaviour::stall_headers});
    const int asked = server.hits(version_path);
    const pid_t run = start(work / "crashed.out", updater());
    pid_t target = 0;
    EXPECT_TRUE(wait_for([&] {
      target = running_program(victim);
      return server.hits(version_path) > asked && target != 0;
    })) << read_file(work / "crashed.out");
    // Its stalled request is under way: the next runs find the file again.
    server.set(version_path, genuine);
    if (target != 0) ::kill(target, SIGSEGV);
    return ended(run, "crashed.out");
  }

  // A run killed, as its console is closed, once the application started.
  run_output killed_while_the_application_runs() {
    const std::string marker = install + "/started";
    ::unlink(marker.c_str());
    const pid_t run = start(work / "closed.out", updater());
    EXPECT_TRUE(wait_for([&] { return file_exists(marker); })) << read_file(work / "closed.out");
    ::kill(run, SIGKILL);
    auto result = ended(run, "closed.out");
    // The application runs on without its console; the next run waits for
    // none of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    result.out = read_file(work / "closed.out");
    return result;
  }

  run_output ended(pid_t run, const std::string& out) {
    int status = 0;
    ::waitpid(run, &status, 0);
    run_output result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(work / out);
    return result;
  }
};

TEST_P(candidates, every_run_starts_the_application_in_its_bound_and_only_a_good_build_stays) {
  const candidate_row& row = GetParam();
  const std::string release = row.release == served::with_a_helper ? release_leaving_a_helper()
                              : row.release == served::lingering
                                  ? lingering_release(install + "/started")
                                  : new_release;
  publish_build(row.build(*this), release);
  if (row.installed_first) write_file(install + "/ZUL.exe", release);
  for (std::size_t number = 0; number < row.runs.size(); ++number) {
    const run_step& step = row.runs[number];
    SCOPED_TRACE("run " + std::to_string(number + 1) + ": " + step.watched);
    const std::size_t before = log_lines();
    const auto began = std::chrono::steady_clock::now();
    const auto result = run_as(step);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string log = read_file(install + "/updater.log");
    const bool crashed = step.action == during::crash_the_updater;
    EXPECT_LT(seconds, run_bound_seconds) << result.out;
    // The one run in which a promoted build's failure is first seen has
    // no application; every other run has it once.
    EXPECT_EQ(starts_of_the_application(result.out), crashed ? 0u : 1u) << result.out;
    EXPECT_EQ(installed(), release);
    EXPECT_EQ(shortcut(), step.shortcut);
    const auto watched = events("candidate_end", before);
    if (std::string(step.watched) == "none") {
      EXPECT_TRUE(watched.empty()) << log;
    } else {
      ASSERT_FALSE(watched.empty()) << log;
      EXPECT_EQ(watched.back().fields.at("result"), step.watched) << log;
    }
    if (std::string(step.watched) == "refused") {
      EXPECT_NE(result.out.find(self_text::not_replaced), std::string::npos) << result.out;
      EXPECT_NE(watched.back().fields.at("why"), "");
    }
    if (crashed) continue;
    if (step.action != during::close_the_console) {
      EXPECT_EQ(result.status, 0) << result.out;
    }
    // The run's last word in the log is the proven build's, or the
    // candidate's that it checked: the release is there.
    const auto ends = events("end", before);
    ASSERT_FALSE(ends.empty()) << log;
    EXPECT_EQ(ends.back().fields.at("status"), "0") << log;
    const std::string outcome = ends.back().fields.at("outcome");
    EXPECT_TRUE(outcome == "installed" || outcome == "current") << log;
  }
  if (row.after == left::refused) {
    EXPECT_FALSE(std::filesystem::exists(candidate_file()));
    EXPECT_EQ(read_file(updater() + ".refused").rfind("2 ", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    rows, candidates,
    testing::Values(
        candidate_row{"works",
                      [](const candidate& t) { return t.next; },
                      {{"good", "proven"}, {"good", "proven"}, {"good", "new"}, {"none", "new"}}},
        // Row 1: it says it is alive, or floods its channel, and never ends.
        candidate_row{"keeps_saying_it_is_alive_and_never_ends",
                      [](const candidate& t) {
                        return t.speaking("while :; do echo alive >&\"$2\"; sleep 0.5; done\n");
                      },
                      {{"refused", "proven"}, {"none", "proven"}, {"none", "proven"}},
                      left::refused},
        candidate_row{"floods_its_channel_with_lines",
                      [](const candidate& t) {
                        return t.speaking("while :; do echo alive; done >&\"$2\"\n");
                      },
                      {{"refused", "proven"}, {"none", "proven"}},
                      left::refused},
        // Row 2: it writes without a line feed.
        candidate_row{"writes_without_a_line_feed",
                      [](const candidate& t) {
                        return t.speaking("while :; do printf alive; done >&\"$2\"\n");
                      },
                      {{"refused", "proven"}, {"none", "proven"}},
                      left::refused},
        // Row 3: it says it started the application, and starts nothing, or
        // starts it and hangs.
        candidate_row{"says_it_started_the_application_and_starts_nothing",
                      [](const candidate& t) {
                        return t.speaking(
                            "echo 'end 0 current' >&\"$2\"; read -r a <&\"$3\"\n"
                            "echo \"application $$\" >&\"$2\"; read -r a <&\"$3\"\n");
                      },
                      {{"refused", "proven"}, {"none", "proven"}},
                      left::refused,
                      served::plain,
                      true},
        candidate_row{"starts_the_application_and_hangs",
                      [](const candidate& t) {
                        return t.speaking(
                            "echo 'end 0 current' >&\"$2\"; read -r a <&\"$3\"\n"
                            "./ZUL.exe & p=$!; sleep 0.2; echo \"application $p\" >&\"$2\"\n"
                            "read -r a <&\"$3\"\n"
                            "exec sleep 1000\n");
                      },
                      {{"refused", "proven"}, {"none", "proven"}},
                      left::refused,
                      served::lingering,
                      true},
        // Row 4: it takes the release for current, wrongly.
        candidate_row{"takes_the_release_for_current_wrongly",
                      [](const candidate& t) {
                        return t.speaking(
                            "echo alive >&\"$2\"; echo 'end 0 current' >&\"$2\"\n"
                            "read -r a <&\"$3\"; [ \"$a\" = leave ] && exit 0\n"
                            "echo no-application >&\"$2\"; read -r a <&\"$3\"\n");
                      },
                      {{"refused", "proven"}, {"none", "proven"}, {"none", "proven"}},
                      left::refused},
        // Row 5: it can never update (made with a wrong server address).
        candidate_row{"can_never_update",
                      [](const candidate&) { return read_file(ZUL_UPDATER_OFFLINE); },
                      {{"redo", "proven"}, {"none", "proven"}, {"none", "proven"}},
                      left::refused},
        // Row 6: the application leaves a helper running.
        candidate_row{"works_with_an_application_that_leaves_a_helper_running",
                      [](const candidate& t) { return t.next; },
                      {{"good", "proven"}, {"good", "proven"}, {"good", "new"}, {"none", "new"}},
                      left::kept,
                      served::with_a_helper},
        // Row 7: the console is closed while the application runs.
        candidate_row{"counts_runs_whose_console_is_closed_while_the_application_runs",
                      [](const candidate& t) { return t.next; },
                      {{"good", "proven", during::close_the_console},
                       {"good", "proven", during::close_the_console},
                       {"good", "new", during::close_the_console},
                       {"none", "new"}},
                      left::kept,
                      served::lingering},
        // Row 9: after its promotion a build crashes, or hangs until the
        // user ends it: that start is its last without the application; the
        // build it replaced does the next run and judges it as a candidate.
        candidate_row{"crashes_after_its_promotion_and_again_when_watched",
                      [](const candidate& t) { return t.next; },
                      promoted_and_cut_short({{"refused", "proven", during::crash_the_candidate},
                                              {"none", "proven"}}),
                      left::refused},
        candidate_row{
            "merely_interrupted_after_its_promotion_is_promoted_again",
            [](const candidate& t) { return t.next; },
            promoted_and_cut_short(
                {{"good", "proven"}, {"good", "proven"}, {"good", "new"}, {"none", "new"}})},
        candidate_row{"cut_short_again_after_it_was_handed_back_is_refused",
                      [](const candidate& t) { return t.next; },
                      promoted_and_cut_short({{"good", "proven"},
                                              {"good", "proven"},
                                              {"good", "new"},
                                              {"none", "new", during::crash_the_updater},
                                              {"none", "proven"},
                                              {"none", "proven"}}),
                      left::refused},
        // Builds that fail only at some starts, before their promotion.
        candidate_row{"crashes_at_every_start_after_its_first",
                      [](const candidate& t) {
                        return t.wrapped("if [ $n -gt 1 ]; then kill -SEGV $$; fi\n");
                      },
                      {{"good", "proven"}, {"refused", "proven"}, {"none", "proven"}},
                      left::refused},
        candidate_row{"aborts_when_the_release_is_already_current",
                      [](const candidate& t) {
                        return t.wrapped(shell_quote(ZUL_UPDATER_NEXT) +
                                         " \"$@\"\nstatus=$?\n"
                                         "grep -q ' outcome=current' updater.log && "
                                         "kill -ABRT $$\nexit $status\n");
                      },
                      {{"good", "proven"}, {"refused", "proven"}, {"none", "proven"}},
                      left::refused},
        candidate_row{"hangs_at_later_starts",
                      [](const candidate& t) {
                        return t.wrapped("if [ $n -gt 1 ]; then exec sleep 1000; fi\n");
                      },
                      {{"good", "proven"}, {"refused", "proven"}, {"none", "proven"}},
                      left::refused},
        candidate_row{
            "exits_0_at_later_starts_without_starting_the_application",
            [](const candidate& t) { return t.wrapped("if [ $n -gt 1 ]; then exit 0; fi\n"); },
            {{"good", "proven"}, {"refused", "proven"}, {"none", "proven"}},
            left::refused},
        candidate_row{"hangs_when_first_handed_the_run",
                      [](const candidate& t) {
                        return t.wrapped("if [ $n -eq 1 ]; then exec sleep 1000; fi\n");
                      },
                      {{"refused", "proven"}, {"none", "proven"}},
                      left::refused}),
    case_name());

// Row 5, the other half: while a candidate cannot update and the release
// is held back (so the proven build cannot update either, and keeps it), a
// higher build announced replaces it in the same run, and takes the
// release once it is offered.
TEST_F(candidate, a_higher_build_replaces_a_candidate_that_cannot_update) {
  publish_build(read_file(ZUL_UPDATER_OFFLINE), new_release);
  const auto roll_out = [&](int share) {
    ASSERT_EQ(run_command(shell_quote(ZUL_ROLLOUT) + " release " + std::to_string(share) + " " +
                          shell_quote(work / "site") + " " + shell_quote(ZUL_TEST_SECRET_KEY) +
                          " >/dev/null"),
              0);
  };
  roll_out(0);
  server.set(version_path, {200, read_file(work / "site/ZUL/VERSION.txt")});
  for (int number = 1; number <= 2; ++number) {
    SCOPED_TRACE("held back, run " + std::to_string(number));
    const auto held = run(updater());
    EXPECT_EQ(held.status, 0) << held.out;
    EXPECT_EQ(starts_of_the_application(held.out), 1u) << held.out;
    EXPECT_EQ(installed(), old_release);
    EXPECT_TRUE(file_exists(candidate_file())) << "a candidate held back as the proven build was "
                                                  "refused";
  }
  // Build 3 announced, the release offered to everyone.
  ASSERT_EQ(run_command(shell_quote(ZUL_PUBLISH_UPDATER) + " 3 " + shell_quote(ZUL_UPDATER_BRIDGE) +
                        " " + shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(work / "site") +
                        " >/dev/null"),
            0);
  roll_out(100);
  for (const char* path :
       {"/ZUL/VERSION.txt", "/ZUL/updater/3/updater.exe", "/ZUL/updater/3/updater.exe.minisig"}) {
    server.set(path, {200, read_file(work / ("site" + std::string(path)))});
  }
  const std::size_t before = log_lines();
  const auto replaced = run(updater());
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_EQ(starts_of_the_application(replaced.out), 1u) << replaced.out;
  EXPECT_EQ(installed(), new_release);
  EXPECT_TRUE(read_file(candidate_file()) == read_file(ZUL_UPDATER_BRIDGE))
      << "build 3 is not the candidate";
  const auto watched = events("candidate_end", before);
  ASSERT_EQ(watched.size(), 2u) << read_file(install + "/updater.log");
  EXPECT_EQ(watched[0].fields.at("result"), "redo");
  EXPECT_EQ(watched[1].fields.at("build"), "3");
  EXPECT_EQ(watched[1].fields.at("result"), "good");
}

// A candidate writes nothing beside the updater, the proven build's to
// write, and beside the application only the files the proven build reads,
// in their forms: the proven build reads all it left.
TEST_F(candidate, a_watched_run_writes_only_what_the_proven_build_reads) {
  const std::string listing = "ls -lA --time-style=full-iso " + shell_quote(work / "program");
  publish_build(wrapped(listing + " >" + shell_quote(work / "before") + "\n" +
                        shell_quote(ZUL_UPDATER_NEXT) + " \"$@\"\nstatus=$?\n" + listing + " >" +
                        shell_quote(work / "after") + "\nexit $status\n"),
                new_release);
  for (int number = 1; number <= 3; ++number) {
    SCOPED_TRACE("run " + std::to_string(number));
    const std::size_t before = log_lines();
    const auto result = run(updater());
    EXPECT_EQ(result.status, 0) << result.out;
    const auto watched = events("candidate_end", before);
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].fields.at("result"), "good");
    EXPECT_EQ(read_file(work / "before"), read_file(work / "after"))
        << "the candidate wrote beside the updater";
    EXPECT_EQ(list_directory(install), updated_folder_signed);
  }
}

// Another user of a shared folder (sticky, mode 1777) plants the candidate
// folder with the genuine build, its genuine signature and a record of two
// good runs: the victim's runs never run it, nor count it, nor promote it.
TEST_F(candidate, a_candidate_folder_planted_by_another_user_is_never_run) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t victim = 65533;
  constexpr uid_t planter = 65534;
  publish_build(next, new_release);
  // What the victim's run needs: the shared folder and its own files.
  ::chmod((work / "program").c_str(), 01777);
  ::chmod(work.path().c_str(), 0755);
  ASSERT_EQ(::chown(updater().c_str(), victim, victim), 0);
  ASSERT_EQ(::chown(install.c_str(), victim, victim), 0);
  ASSERT_EQ(::chown((install + "/ZUL.exe").c_str(), victim, victim), 0);
  // The planter's folder: the genuine build and signature, a forged record.
  const std::string folder = candidate_folder(updater());
  std::filesystem::create_directory(folder);
  write_file(candidate_file(), next);
  ::chmod(candidate_file().c_str(), 0755);
  write_file(candidate_file() + ".minisig",
             read_file(work / "site/ZUL/updater/2/updater.exe.minisig"));
  const std::string id = "0000000000000000";
  write_file(folder + "/record", "2 " + id + " 2 1\n");
  for (const std::string& path :
       {folder, candidate_file(), candidate_file() + ".minisig", folder + "/record"}) {
    ASSERT_EQ(::chown(path.c_str(), planter, planter), 0);
  }
  for (int number = 1; number <= 3; ++number) {
    SCOPED_TRACE("run " + std::to_string(number));
    const std::size_t before = log_lines();
    const pid_t run = start_in(install, work / "victim.out", updater(), 022, victim);
    int status = 0;
    ::waitpid(run, &status, 0);
    const std::string out = read_file(work / "victim.out");
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(starts_of_the_application(out), 1u) << out;
    EXPECT_EQ(installed(), new_release);
    EXPECT_EQ(shortcut(), "proven");
    EXPECT_TRUE(events("candidate_end", before).empty()) << "the planted build ran";
    EXPECT_FALSE(events("candidate_removed", before).empty());
  }
}

// A candidate is checked again before every start: a file put in its
// place, or one changed since it was checked, is removed and never run.
TEST_F(candidate, a_candidate_changed_since_it_was_checked_is_never_run) {
  publish_build(next, new_release);
  ASSERT_EQ(run(updater()).status, 0);
  ASSERT_TRUE(file_exists(candidate_file()));
  const std::string ran = work / "planted_ran";
  const std::string planted = "#!/bin/sh\ntouch " + shell_quote(ran) + "\n";
  for (const bool same_size : {false, true}) {
    SCOPED_TRACE(same_size ? "changed in place" : "replaced");
    std::string changed = next;
    if (same_size) {
      changed[changed.size() / 2] ^= 1;
    } else {
      changed = planted;
    }
    write_file(candidate_file(), changed);
    ::chmod(candidate_file().c_str(), 0755);
    const std::size_t before = log_lines();
    const auto result = run(updater());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(starts_of_the_application(result.out), 1u) << result.out;
    EXPECT_FALSE(file_exists(ran)) << "the planted file ran";
    EXPECT_EQ(events("candidate_removed", before).size(), 1u);
    // Not the build's fault: the same run fetches it again, and the genuine
    // build is the candidate anew.
    EXPECT_FALSE(file_exists(updater() + ".refused"));
    EXPECT_TRUE(read_file(candidate_file()) == next);
    const auto watched = events("candidate_end", before);
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].fields.at("result"), "good");
  }
}

// A run killed once the build had become the candidate, before it removed
// the transfer's validator, leaves that file beside the updater: the next
// run that reaches the candidate removes it.
TEST_F(candidate, the_next_run_removes_what_a_killed_run_left_of_the_candidate_s_transfer) {
  publish_build(next, new_release);
  ASSERT_EQ(run(updater()).status, 0);
  ASSERT_TRUE(file_exists(candidate_file()));
  std::istringstream record(read_file(candidate_folder(updater()) + "/record"));
  std::string build, id;
  ASSERT_TRUE(record >> build >> id);
  write_file(updater() + "." + id + ".raw.partial.validator", "123\n\"etag\"\n");
  const auto result = run(updater());
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(list_directory(work / "program"), "updater updater.candidate");
}

// A watched run killed on either side: the watcher (the candidate ends with
// it, and runs again next time) or the candidate (it is refused, and the
// run done all the same). Nothing is damaged, and the next run works.
TEST_F(candidate, kills_of_the_watcher_and_of_the_candidate_during_a_watched_run) {
  publish_build(next, new_release);
  ASSERT_EQ(run(updater()).status, 0);  // build 2 is the candidate now
  ASSERT_TRUE(file_exists(candidate_file()));
  // A release that takes a while to arrive, so that the kills land in the
  // candidate's download.
  const std::string slow_release = new_release + "# " + random_letters(512 * 1024, 5) + "\n";
  for (const bool kill_the_watcher : {true, false}) {
    SCOPED_TRACE(kill_the_watcher ? "the watcher killed" : "the candidate killed");
    write_file(install + "/ZUL.exe", old_release);
    publish_site(server, work.path(), slow_release, ZUL_UPDATER_NEXT, 2,
                 {ZUL_PUBLISH, ZUL_PUBLISH_UPDATER, ZUL_TEST_SECRET_KEY, ZUL_TEST_SECRET_KEY});
    for (const char* way : {"/ZUL/120/ZUL.exe", "/ZUL/120/ZUL.exe.zst"}) {
      response slow{200, read_file(work / ("site" + std::string(way))), behaviour::trickle};
      slow.piece = 16 * 1024;
      slow.pause = std::chrono::milliseconds(40);
      server.set(way, slow);
    }
    const pid_t watcher = start(work / "killed.out", updater());
    pid_t candidate_pid = 0;
    ASSERT_TRUE(wait_for([&] { return (candidate_pid = running_program(candidate_file())) != 0; }))
        << read_file(work / "killed.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::kill(kill_the_watcher ? watcher : candidate_pid, SIGKILL);
    int status = 0;
    ::waitpid(watcher, &status, 0);
    if (kill_the_watcher) {
      // The candidate ends with its watcher, and is no worse for it.
      EXPECT_TRUE(wait_for([&] { return running_program(candidate_file()) == 0; }))
          << "the candidate outlived its watcher";
      EXPECT_TRUE(file_exists(candidate_file()));
    } else {
      // The watcher saw it killed: refused, and the run done all the same.
      EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(work / "killed.out");
      EXPECT_EQ(starts_of_the_application(read_file(work / "killed.out")), 1u);
      EXPECT_FALSE(file_exists(candidate_file()));
      EXPECT_EQ(installed(), slow_release);
    }
    EXPECT_TRUE(read_file(updater()) == proven);
    for (const char* way : {"/ZUL/120/ZUL.exe", "/ZUL/120/ZUL.exe.zst"}) {
      server.set(way, {200, read_file(work / ("site" + std::string(way)))});
    }
    const auto next_run = run(updater());
    EXPECT_EQ(next_run.status, 0) << next_run.out;
    EXPECT_EQ(starts_of_the_application(next_run.out), 1u) << next_run.out;
    EXPECT_EQ(installed(), slow_release);
  }
}

}  // namespace
}  // namespace zul::test
