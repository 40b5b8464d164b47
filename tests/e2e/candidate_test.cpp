// A new build of the updater is a candidate until it has proven itself in
// this installation: each run of the proven build hands the run to it and
// watches; one that fails is refused and the run done all the same; one
// that ends well often enough takes the updater's place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

namespace zul::test {
namespace {

const std::string build_path = "/ZUL/updater/2/updater.exe";

class candidate : public e2e {
 public:
  candidate() {
    std::filesystem::create_directory(work / "program");
    std::filesystem::copy_file(ZUL_UPDATER_WATCH, updater());
  }

  // The proven updater's own file, what the user's shortcut starts.
  std::string updater() const { return work / "program/updater"; }
  std::string candidate_file() const { return candidate_program(updater()); }

  // Publishes the new release as 120 and `build` as updater build 2, as the
  // publishing scripts do.
  void publish_build(const std::string& build) {
    write_file(work / "build", build);
    ::chmod((work / "build").c_str(), 0755);
    publish_site(server, work.path(), new_release, work / "build", 2,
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
    const std::string real = shell_quote(ZUL_UPDATER_NEXT);
    const std::string count = shell_quote(work / "runs");
    return "#!/bin/sh\nif [ \"$1\" = --probe ]; then exec " + real + " \"$@\"; fi\n" +
           "n=$(( $(cat " + count + " 2>/dev/null || echo 0) + 1 )); echo $n >" + count + "\n" +
           then + "exec " + real + " \"$@\"\n";
  }

  const std::string proven = read_file(ZUL_UPDATER_WATCH);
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

struct candidate_row : named_case {
  std::function<std::string(const candidate&)> build;  // build 2 as published
  // For each of three runs: "good" (the candidate ended well), "refused"
  // (it failed and was refused) or "none" (the proven build ran alone).
  std::vector<std::string> runs;
  bool promoted;  // after the three runs, the updater's file is build 2
};

class candidates : public candidate, public testing::WithParamInterface<candidate_row> {};

TEST_P(candidates, every_run_starts_the_application_and_only_a_good_build_is_promoted) {
  const candidate_row& row = GetParam();
  publish_build(row.build(*this));
  for (std::size_t run_number = 0; run_number < row.runs.size(); ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number + 1) + ": " + row.runs[run_number]);
    const std::size_t before = log_lines();
    const auto result = run(updater());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(starts_of_the_application(result.out), 1u) << result.out;
    // A build refused after it started the application says so after it.
    EXPECT_NE(result.out.find(started("new")), std::string::npos) << result.out;
    EXPECT_EQ(installed(), new_release);
    // One end for every run, the proven build's when the candidate could not
    // tell its own.
    EXPECT_EQ(events("end", before).size(), 1u) << read_file(install + "/updater.log");
    const auto watched = events("candidate_end", before);
    if (row.runs[run_number] == "none") {
      EXPECT_TRUE(watched.empty());
    } else {
      ASSERT_EQ(watched.size(), 1u);
      EXPECT_EQ(watched[0].fields.at("result"), row.runs[run_number]);
      if (row.runs[run_number] == "refused") {
        EXPECT_NE(result.out.find(self_text::not_replaced), std::string::npos) << result.out;
        EXPECT_NE(watched[0].fields.at("why"), "");
      }
    }
    const bool last = run_number + 1 == row.runs.size();
    if (!last || !row.promoted) {
      EXPECT_TRUE(read_file(updater()) == proven) << "the proven build was replaced";
    }
  }
  if (row.promoted) {
    EXPECT_TRUE(read_file(updater()) == read_file(work / "build")) << "build 2 was not promoted";
    EXPECT_EQ(list_directory(work / "program"), "updater");
    // The next run is build 2's own.
    const std::size_t before = log_lines();
    const auto own = run(updater());
    EXPECT_EQ(own.status, 0) << own.out;
    EXPECT_EQ(starts_of_the_application(own.out), 1u) << own.out;
    EXPECT_TRUE(events("candidate", before).empty());
  } else {
    EXPECT_FALSE(std::filesystem::exists(candidate_file()));
    EXPECT_EQ(read_file(updater() + ".refused").rfind("2 ", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    rows, candidates,
    testing::Values(candidate_row{"works",
                                  [](const candidate&) { return read_file(ZUL_UPDATER_NEXT); },
                                  {"good", "good", "good"},
                                  true},
                    candidate_row{"crashes_at_every_start_after_its_first",
                                  [](const candidate& t) {
                                    return t.wrapped("if [ $n -gt 1 ]; then kill -SEGV $$; fi\n");
                                  },
                                  {"good", "refused", "none"},
                                  false},
                    candidate_row{"aborts_when_the_release_is_already_current",
                                  [](const candidate& t) {
                                    return t.wrapped(
                                        shell_quote(ZUL_UPDATER_NEXT) +
                                        " \"$@\"\nstatus=$?\n"
                                        "tail -n 1 updater.log | grep -q ' outcome=current' && "
                                        "kill -ABRT $$\nexit $status\n");
                                  },
                                  {"good", "refused", "none"},
                                  false},
                    candidate_row{"crashes_at_its_second_start_only",
                                  [](const candidate& t) {
                                    return t.wrapped("if [ $n -eq 2 ]; then kill -SEGV $$; fi\n");
                                  },
                                  {"good", "refused", "none"},
                                  false},
                    candidate_row{"hangs_at_later_starts",
                                  [](const candidate& t) {
                                    return t.wrapped("if [ $n -gt 1 ]; then exec sleep 1000; fi\n");
                                  },
                                  {"good", "refused", "none"},
                                  false},
                    candidate_row{"exits_0_at_later_starts_without_starting_the_application",
                                  [](const candidate& t) {
                                    return t.wrapped("if [ $n -gt 1 ]; then exit 0; fi\n");
                                  },
                                  {"good", "refused", "none"},
                                  false},
                    candidate_row{"hangs_when_first_handed_the_run",
                                  [](const candidate& t) {
                                    return t.wrapped("if [ $n -eq 1 ]; then exec sleep 1000; fi\n");
                                  },
                                  {"refused", "none", "none"},
                                  false},
                    candidate_row{"exits_0_when_first_handed_the_run",
                                  [](const candidate& t) {
                                    return t.wrapped("if [ $n -eq 1 ]; then exit 0; fi\n");
                                  },
                                  {"refused", "none", "none"},
                                  false}),
    case_name());

// A candidate is checked again before every start: a file put in its
// place, or one changed since it was checked, is removed and never run.
TEST_F(candidate, a_candidate_changed_since_it_was_checked_is_never_run) {
  publish_build(read_file(ZUL_UPDATER_NEXT));
  ASSERT_EQ(run(updater()).status, 0);
  ASSERT_TRUE(file_exists(candidate_file()));
  const std::string ran = work / "planted_ran";
  const std::string planted = "#!/bin/sh\ntouch " + shell_quote(ran) + "\n";
  for (const bool same_size : {false, true}) {
    SCOPED_TRACE(same_size ? "changed in place" : "replaced");
    std::string changed = read_file(ZUL_UPDATER_NEXT);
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
    EXPECT_TRUE(read_file(candidate_file()) == read_file(ZUL_UPDATER_NEXT));
    const auto watched = events("candidate_end", before);
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].fields.at("result"), "good");
  }
}

// The pid of a running process whose program is `path`; 0 when none.
pid_t running_program(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    const std::string command = file_exists(entry.path().string() + "/cmdline")
                                    ? read_file(entry.path().string() + "/cmdline")
                                    : "";
    if (command.compare(0, path.size() + 1, path + std::string(1, '\0')) == 0) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// A watched run killed on either side: the watcher (the candidate ends with
// it, and runs again next time) or the candidate (it is refused, and the
// run done all the same). Nothing is damaged, and the next run works.
// A run killed once the build had become the candidate, before it removed
// the transfer's validator, leaves that file beside the updater: the next
// run that reaches the candidate removes it.
TEST_F(candidate, the_next_run_removes_what_a_killed_run_left_of_the_candidate_s_transfer) {
  publish_build(read_file(ZUL_UPDATER_NEXT));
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

TEST_F(candidate, kills_of_the_watcher_and_of_the_candidate_during_a_watched_run) {
  publish_build(read_file(ZUL_UPDATER_NEXT));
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
    for (int tries = 0; tries < 200 && !candidate_pid; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      candidate_pid = running_program(candidate_file());
    }
    ASSERT_NE(candidate_pid, 0) << read_file(work / "killed.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::kill(kill_the_watcher ? watcher : candidate_pid, SIGKILL);
    int status = 0;
    ::waitpid(watcher, &status, 0);
    if (kill_the_watcher) {
      // The candidate ends with its watcher, and is no worse for it.
      for (int tries = 0; tries < 100 && running_program(candidate_file()); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_EQ(running_program(candidate_file()), 0) << "the candidate outlived its watcher";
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
    const auto next = run(updater());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(starts_of_the_application(next.out), 1u) << next.out;
    EXPECT_EQ(installed(), slow_release);
  }
}

}  // namespace
}  // namespace zul::test
