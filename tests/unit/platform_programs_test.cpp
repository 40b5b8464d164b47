// This process and the programs it starts, with real child processes:
// captured runs and how they end, programs run in the console, the stop
// request by image name, watched builds and their reports, the running
// program's own file, and the clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "support/cases.h"
#include "support/files.h"

namespace zul::test {
namespace {

using std::chrono::steady_clock;

// Writes a script that may be started as a program; bash, which takes
// redirections to descriptors above 9.
std::string write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/bash\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The process id a program writes to `pid_file`, once it is written whole;
// -1 when it is not within seconds.
long written_pid(const std::string& pid_file) {
  for (int tries = 0; tries < 500; ++tries) {
    const std::string text = file_exists(pid_file) ? read_file(pid_file) : "";
    if (!text.empty() && text.back() == '\n') return std::strtol(text.c_str(), nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// True while the process `pid` exists, a zombie included.
bool exists(long pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

struct captured_row : named_case {
  std::string body;
  platform::program_end::kind how;
  unsigned long code;
  std::string output;
};

class captured_runs : public testing::TestWithParam<captured_row> {};

TEST_P(captured_runs, tells_how_the_program_ended_and_what_it_said) {
  const captured_row& row = GetParam();
  const temp_dir dir;
  const std::string program = write_script(dir / "updater.exe", row.body);
  auto run = platform::run_captured(program, "--probe", 1);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->end.how, row.how);
  EXPECT_EQ(run->end.code, row.code);
  EXPECT_EQ(run->output, row.output);
}

INSTANTIATE_TEST_SUITE_P(
    table, captured_runs,
    testing::Values(
        captured_row{{"answers"},
                     "echo \"updater $1\"\n",
                     platform::program_end::kind::exited,
                     0,
                     "updater --probe\n"},
        captured_row{
            {"exits_3"}, "echo no; exit 3\n", platform::program_end::kind::exited, 3, "no\n"},
        captured_row{{"crashes"}, "kill -SEGV $$\n", platform::program_end::kind::killed, 11, ""},
        captured_row{{"hangs"},
                     "echo begun; exec sleep 30\n",
                     platform::program_end::kind::timed_out,
                     1,
                     "begun\n"},
        // Read to its end, kept only in part: it must not block on a full pipe.
        captured_row{{"chatty"},
                     "head -c 200000 /dev/zero | tr '\\0' x; echo\n",
                     platform::program_end::kind::exited,
                     0,
                     std::string(4096, 'x')}),
    case_name());

TEST(run_captured, returns_at_the_programs_end_and_ends_what_it_left_running) {
  const temp_dir dir;
  const std::string pid_file = dir / "left.pid";
  // The program left behind keeps the output pipe open.
  const std::string program =
      write_script(dir / "updater.exe", "sleep 30 &\necho $! > " + pid_file + "\necho done\n");
  const auto start = steady_clock::now();
  auto run = platform::run_captured(program, "--probe", 20);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_LT(seconds_since(start), 10);
  EXPECT_EQ(run->end.how, platform::program_end::kind::exited);
  EXPECT_EQ(run->output, "done\n");
  const long left = written_pid(pid_file);
  ASSERT_GT(left, 0);
  EXPECT_FALSE(exists(left));
}

TEST(run_captured, a_file_that_cannot_be_started_is_the_calls_failure) {
  const temp_dir dir;
  write_file(dir / "not_a_program", "plain text");
  struct row {
    std::string program;
    std::string why;
  } rows[] = {{dir / "not_a_program", base_text::permission_denied},
              {dir / "missing", base_text::not_found}};
  for (const row& r : rows) {
    auto run = platform::run_captured(r.program, "--probe", 5);
    ASSERT_FALSE(run) << r.program;
    EXPECT_EQ(run.error().message, platform_text::cannot_start(r.program, r.why));
  }
}

TEST(describe_end, names_each_way_a_program_ends) {
  using kind = platform::program_end::kind;
  EXPECT_EQ(platform::describe_end({kind::exited, 127}), platform_text::exited_with(127));
  EXPECT_EQ(platform::describe_end({kind::killed, 11}), platform_text::killed_by_signal(11));
  EXPECT_EQ(platform::describe_end({kind::timed_out, 30}), platform_text::not_ended_in_time);
}

// Runs each test in a fresh working directory.
class console_runs : public testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    before_ = here;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(before_.c_str()), 0); }

  // The process group the program named `name` ran in, as it wrote it down.
  long group_of_run(const std::string& name, platform::program_group group) {
    write_script(dir_ / name, "sleep 0.2\ncut -d' ' -f5 /proc/$$/stat > " + dir_ / "group\n");
    auto ran = platform::run_in_console(name, group);
    EXPECT_TRUE(ran) << ran.error().message;
    // It was waited for: what it wrote last is there.
    return std::strtol(read_file(dir_ / "group").c_str(), nullptr, 10);
  }

  temp_dir dir_;
  std::string before_;
};

TEST_F(console_runs, wait_for_the_program_in_this_group_or_in_one_of_its_own) {
  EXPECT_EQ(group_of_run("app.exe", platform::program_group::shared), ::getpgrp());
  const long apart = group_of_run("app.exe", platform::program_group::apart);
  EXPECT_NE(apart, ::getpgrp());
  EXPECT_GT(apart, 0);
}

TEST_F(console_runs, take_the_working_directorys_program_and_no_other) {
  // A program of that name on the search path is not run.
  const std::string name = "app.exe";
  ASSERT_EQ(::mkdir((dir_ / "bin").c_str(), 0755), 0);
  write_script(dir_ / "bin/" + name, "touch " + dir_ / "ran\n");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_ / "bin:" + path).c_str(), 1);
  auto ran = platform::run_in_console(name, platform::program_group::shared);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, platform_text::cannot_start(name, base_text::not_found));
  EXPECT_FALSE(file_exists(dir_ / "ran"));
}

// Starts a copy of sleep named `image`, as a program of that image.
pid_t start_image(const temp_dir& dir, const std::string& image) {
  const std::string program = dir / image;
  write_file(program, read_file("/bin/sleep"));
  ::chmod(program.c_str(), 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(program.c_str(), image.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Its name is the image's once it has exec'd.
  const std::string comm = "/proc/" + std::to_string(child) + "/comm";
  for (int tries = 0; tries < 200 && read_file(comm) != image.substr(0, 15) + "\n"; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child;
}

// How the child `pid` ended within `seconds`: its signal, 0 for none yet.
int signal_within(pid_t pid, double seconds) {
  const auto start = steady_clock::now();
  while (seconds_since(start) < seconds) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(ask_to_close, sends_each_program_of_that_image_a_stop_request_and_no_other) {
  const temp_dir dir;
  // Names no other test's process bears; the second is longer than the 15
  // bytes the kernel keeps of a name.
  const pid_t asked = start_image(dir, "zul-close-a.exe");
  const pid_t long_named = start_image(dir, "zul-close-long-name.exe");
  const pid_t other = start_image(dir, "zul-close-b.exe");
  platform::ask_to_close("zul-close-a.exe");
  platform::ask_to_close("zul-close-long-name.exe");
  EXPECT_EQ(signal_within(asked, 5), SIGTERM);
  EXPECT_EQ(signal_within(long_named, 5), SIGTERM);
  EXPECT_EQ(signal_within(other, 0.3), 0);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// Follows the watched build at `program` to its end (ten seconds at most),
// with the report lines it wrote.
struct followed {
  std::optional<platform::program_end> end;
  std::vector<std::string> lines;
  bool overlong = false;
};
followed follow(const std::string& program) {
  followed seen;
  auto watched = platform::watched_program::start(program, "--watched");
  EXPECT_TRUE(watched) << watched.error().message;
  if (!watched) return seen;
  const auto start = steady_clock::now();
  while (!seen.end && !watched->overlong() && seconds_since(start) < 10) {
    seen.end = watched->wait(250, seen.lines);
  }
  seen.overlong = watched->overlong();
  return seen;
}

TEST(watched_program, hands_over_its_reports_as_lines_and_its_end) {
  const temp_dir dir;
  const std::string program = write_script(dir / "updater.exe",
                                           "[ \"$1\" = --watched ] || exit 9\n"
                                           "printf 'alive\\nend 0 current\\r\\n' >&$2\n"
                                           "printf 'last' >&$2\n"
                                           "exit 0\n");
  const followed seen = follow(program);
  ASSERT_TRUE(seen.end);
  EXPECT_EQ(seen.end->how, platform::program_end::kind::exited);
  EXPECT_EQ(seen.end->code, 0u);
  EXPECT_FALSE(seen.overlong);
  // A line without its line feed is no report.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"alive", "end 0 current"}));
}

// No more than one line's worth is held of what a build writes: a line
// longer than a working build writes, or as many bytes without a line
// feed, ends the reading, however fast it writes.
TEST(watched_program, stops_reading_at_a_line_longer_than_a_report) {
  const temp_dir dir;
  const std::string longest(platform::longest_report_bytes, 'y');
  for (const std::string& writes :
       {"printf 'alive\\n" + longest + "\\n' >&$2; printf '" + longest + "y\\n' >&$2",
        std::string("while :; do printf alive; done >&$2")}) {
    SCOPED_TRACE(writes.substr(0, 40));
    const std::string program = write_script(dir / "updater.exe", writes + "\nexec sleep 30\n");
    const followed seen = follow(program);
    EXPECT_TRUE(seen.overlong);
    EXPECT_FALSE(seen.end) << "it ended by itself";
    if (!seen.lines.empty()) {
      EXPECT_EQ(seen.lines, (std::vector<std::string>{"alive", longest}));
    }
  }
}

// The watcher answers through the channel it gave, and takes only the
// application the build started from the working folder, which then
// outlives the build's end and is the watcher's to wait for.
TEST_F(console_runs, a_watched_build_is_answered_and_only_its_application_is_taken) {
  // Not ZUL.exe: the end-to-end runs beside ask every ZUL.exe to close.
  write_script(dir_ / "zul-app.exe", "sleep 1\n");
  write_script(dir_ / "other.exe", "sleep 1\n");
  const std::string program =
      write_script(dir_ / "updater.exe",
                   "read -r answer <&$3; echo \"heard $answer\" >&$2\n"
                   "setsid ./zul-app.exe & app=$!; ./other.exe & other=$!; sleep 0.3\n"
                   "echo \"$app $other $$\" >&$2; exec sleep 30\n");
  auto watched = platform::watched_program::start(program, "--watched");
  ASSERT_TRUE(watched) << watched.error().message;
  ASSERT_TRUE(watched->answer("start"));
  std::vector<std::string> lines;
  const auto start = steady_clock::now();
  while (lines.size() < 2 && seconds_since(start) < 10) watched->wait(100, lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "heard start");
  long app = 0, other = 0, itself = 0;
  std::istringstream(lines[1]) >> app >> other >> itself;
  const struct {
    long id;
    const char* why;
  } refused[] = {{other, platform_text::other_program},
                 {itself, platform_text::other_program},
                 {::getpid(), platform_text::not_its_child},
                 {999999, platform_text::no_such_process}};
  for (const auto& row : refused) {
    SCOPED_TRACE(row.id);
    auto taken = watched->take_application(row.id, "zul-app.exe");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message,
              platform_text::not_the_application(row.id, "zul-app.exe", row.why));
  }
  auto taken = watched->take_application(app, "zul-app.exe");
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(taken->id(), app);
  watched->end();
  EXPECT_TRUE(exists(app)) << "the application ended with the build";
  taken->wait();
  EXPECT_FALSE(exists(app));
}

TEST(answer_from_watcher, reads_one_line_within_its_time_and_nothing_else) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const std::string channel = std::to_string(ends[1]);
  ASSERT_EQ(::write(ends[0], "start\nseen\n", 11), 11);
  EXPECT_EQ(platform::answer_from_watcher(channel, 1), std::optional<std::string>("start"));
  EXPECT_EQ(platform::answer_from_watcher(channel, 1), std::optional<std::string>("seen"));
  const auto start = steady_clock::now();
  EXPECT_EQ(platform::answer_from_watcher(channel, 1), std::nullopt);
  EXPECT_GE(seconds_since(start), 0.9);
  EXPECT_EQ(platform::answer_from_watcher("x", 1), std::nullopt);
  ::close(ends[0]);
  EXPECT_EQ(platform::answer_from_watcher(channel, 1), std::nullopt);
  ::close(ends[1]);
}

TEST(watched_program, a_wait_on_a_silent_build_is_bounded_and_its_end_ends_all_it_started) {
  const temp_dir dir;
  const std::string pid_file = dir / "left.pid";
  const std::string program =
      write_script(dir / "updater.exe", "sleep 30 &\necho $! > " + pid_file + "\nexec sleep 30\n");
  auto watched = platform::watched_program::start(program, "--watched");
  ASSERT_TRUE(watched) << watched.error().message;
  std::vector<std::string> lines;
  const auto start = steady_clock::now();
  EXPECT_FALSE(watched->wait(300, lines));
  EXPECT_GE(seconds_since(start), 0.25);
  EXPECT_LT(seconds_since(start), 5);
  EXPECT_TRUE(lines.empty());
  const long left = written_pid(pid_file);
  ASSERT_TRUE(exists(left));
  watched->end();
  EXPECT_FALSE(exists(left));
  const auto ended = watched->wait(0, lines);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->how, platform::program_end::kind::killed);
}

TEST(watched_program, dropped_before_its_end_it_is_ended) {
  const temp_dir dir;
  const std::string pid_file = dir / "build.pid";
  const std::string program =
      write_script(dir / "updater.exe", "echo $$ > " + pid_file + "\nexec sleep 30\n");
  long build = -1;
  {
    auto watched = platform::watched_program::start(program, "--watched");
    ASSERT_TRUE(watched) << watched.error().message;
    build = written_pid(pid_file);
    ASSERT_TRUE(exists(build));
  }
  EXPECT_FALSE(exists(build));
}

TEST(report_to_watcher, writes_a_line_to_a_channel_and_refuses_what_is_none) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_TRUE(platform::report_to_watcher(std::to_string(ends[1]), "alive"));
  char got[16] = {};
  EXPECT_EQ(::read(ends[0], got, sizeof got), 6);
  EXPECT_STREQ(got, "alive\n");
  for (const char* channel : {"", "x", "12x", "-1", "70000"}) {
    EXPECT_FALSE(platform::report_to_watcher(channel, "alive")) << channel;
  }
  // A watcher that has gone: false, and no SIGPIPE ends this process.
  ::close(ends[0]);
  EXPECT_FALSE(platform::report_to_watcher(std::to_string(ends[1]), "alive"));
  ::close(ends[1]);
}

TEST(own_program, is_found_from_the_process_and_a_start_through_a_link_is_refused) {
  char real[PATH_MAX];
  ASSERT_NE(::realpath("/proc/self/exe", real), nullptr);
  auto found = platform::running_program_path("platform_programs_test");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, real);
  EXPECT_TRUE(platform::still_running_from(*found));

  const temp_dir dir;
  write_file(dir / "copy", read_file(real));
  EXPECT_FALSE(platform::still_running_from(dir / "copy"));
  ASSERT_EQ(::symlink(real, (dir / "link").c_str()), 0);
  auto linked = platform::running_program_path((dir / "link").c_str());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, platform_text::started_through_symbolic_link(dir / "link"));
}

TEST(own_program, a_running_programs_file_is_replaced_and_it_runs_on) {
  const temp_dir dir;
  const std::string program = dir / "updater.exe";
  const pid_t running = start_image(dir, "updater.exe");
  write_file(dir / "new.exe", "new build");
  auto replaced = platform::replace_running_program(dir / "new.exe", program);
  EXPECT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(read_file(program), "new build");
  EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST(clock, counts_seconds_since_1970_utc) {
  const double now = platform::now_seconds();
  EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);
  EXPECT_GT(platform::now_seconds() - now, -1.0);
}

}  // namespace
}  // namespace zul::test
