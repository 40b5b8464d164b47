// Two runs in one installation folder: the second waits for the first,
// installs nothing twice and leaves the first one's application alone; a
// run whose folder holder is killed goes on at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/e2e.h"

namespace zul::test {
namespace {

class folder_lock : public e2e {
 public:
  // Publishes `release` and serves it in twenty pieces spread over about
  // `seconds`.
  void publish_slowly(const std::string& release, double seconds) {
    publish("120", release);
    response slow{200, release, behaviour::trickle};
    slow.etag = release_etag("120", release);
    slow.piece = release.size() / 20 + 1;
    slow.pause = std::chrono::milliseconds(static_cast<int>(seconds * 1000 / 20));
    server.set(release_path, slow);
  }

  // Waits for a run started with start(out) to end.
  run_output finish(pid_t updater, const std::string& out) {
    run_output result;
    int status = 0;
    if (::waitpid(updater, &status, 0) == updater && WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
    result.out = read_file(out);
    return result;
  }

  // Polls until `out` holds `text`; false after 30 s.
  static bool shows(const std::string& out, const std::string& text) {
    for (int tries = 0; tries < 3000; ++tries) {
      if (file_exists(out) && read_file(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(folder_lock, two_runs_at_once_install_the_release_once_and_both_start_it) {
  // The application lingers, so that a stop request from the second run
  // would cut short the one the first run starts.
  const std::string release = release_script("new") + "sleep 2\necho \" [new ended]\"\n# " +
                              std::string(256 * 1024, 'z') + "\n";
  publish_slowly(release, 1.5);
  const pid_t first = start(work / "first");
  const pid_t second = start(work / "second");
  int waited = 0;
  for (const auto& [updater, out] : {std::pair{first, work / "first"}, {second, work / "second"}}) {
    const auto result = finish(updater, out);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(ends_with(result.out, started("new") + " [new ended]\n"));
    EXPECT_EQ(result.out.find("No se pudo"), std::string::npos) << result.out;
    if (result.out.find(waiting) != std::string::npos) {
      ++waited;
      EXPECT_NE(result.out.find(update_text::already_current("1.2.0")), std::string::npos)
          << result.out;
    }
  }
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(server.hits(release_path), 1);
  EXPECT_EQ(installed(), release);
  EXPECT_EQ(kept_signature(), read_file(work / "signed.minisig"));
  EXPECT_EQ(list_directory(install), updated_folder);
}

TEST_F(folder_lock, a_run_waiting_for_a_killed_one_goes_on_at_once) {
  const std::string release = new_release + "# " + std::string(512 * 1024, 'z') + "\n";
  // The first run would hold the folder for a minute.
  publish_slowly(release, 60);
  const pid_t holder = start(work / "holder");
  ASSERT_TRUE(shows(work / "holder", announcement));
  const pid_t waiter = start(work / "waiter");
  ASSERT_TRUE(shows(work / "waiter", waiting));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const auto killed = std::chrono::steady_clock::now();
  response fast{200, release};
  fast.etag = release_etag("120", release);
  server.set(release_path, fast);

  const auto result = finish(waiter, work / "waiter");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_LT(seconds, 5);
  EXPECT_NE(result.out.find(started("new")), std::string::npos) << result.out;
  EXPECT_EQ(installed(), release);
  EXPECT_EQ(list_directory(install), updated_folder);
}

// The run it waited for may have just started the application: a run that
// waited asks it to close only when it has a release to put in its place.
TEST_F(folder_lock, a_run_that_waited_asks_the_application_to_close_to_replace_it) {
  publish("120", new_release);
  const std::string lock_path = install + "/ZUL.exe.lock";
  const int held = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  temp_dir elsewhere;
  ASSERT_EQ(run_command("cp /bin/sleep " + shell_quote(elsewhere / "ZUL.exe")), 0);
  const pid_t updater = start(work / "out");
  const bool told = shows(work / "out", waiting);
  // Started while the updater waits, as the run before it would have.
  const pid_t running = ::fork();
  if (running == 0) {
    ::execl((elsewhere / "ZUL.exe").c_str(), "ZUL.exe", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::unlink(lock_path.c_str());
  ::close(held);

  const auto result = finish(updater, work / "out");
  EXPECT_TRUE(told) << result.out;
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(installed(), new_release);
  expect_asked_to_close(running);
}

}  // namespace
}  // namespace zul::test
