// Crash consistency: the real updater is killed with SIGKILL at seeded moments
// spread over a run whose transfers are slowed down, from the version fetch
// to the renames of the release and of its kept signature, with the release
// sent whole or as a patch from the installed one; every third time a second
// run, continuing the transfer the first one kept, is killed too, and every
// third time a second run started while the first holds the folder is
// killed, while it waits or once it has taken over.
// After every kill the installed ZUL.exe is the old release or the new one,
// byte for byte, the kept signature never describes a newer release than the
// installed one, and the next ordinary run fetches only what the kept
// transfer lacks, completes the update and leaves no stray file.
// The updater's own update is killed the same way: whatever the moment, the
// updater's file is the old build or the new one, whole and runnable, and the
// next run of it ends with the new build in place and the release installed.
// ZUL_CRASH_SEED=n replays another set of moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "support/e2e.h"
#include "support/patches.h"
#include "update/self/candidate.h"

namespace zul::test {
namespace {

constexpr int kills = 120;
constexpr std::uint32_t default_seed = 20240611;

using steady = std::chrono::steady_clock;

// The seed of the moments runs are killed at: ZUL_CRASH_SEED when set.
std::uint32_t crash_seed() {
  const char* seed_text = std::getenv("ZUL_CRASH_SEED");
  return seed_text ? static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 10))
                   : default_seed;
}

// How the release travels in a round.
enum class sent { whole, as_patch };

class crash : public e2e {
 public:
  // A release of half a MiB: a script padded with a comment line.
  const std::string release = new_release + "# " + std::string(512 * 1024, 'z') + "\n";
  // A patched release: the one above with a comment of random letters
  // appended, so that its patch from the old release takes a few pieces to
  // send.
  const std::string patched_release = release + "#" + random_letters(8 * 1024, 21) + "\n";
  const std::string patch = zstd_frame(patched_release, old_release);
  const std::string patch_at = patch_path("120", old_release);
  // The kept signature of the old release, signed a day before the new one.
  const std::string old_signature =
      sign(old_release, release_comment("110", std::time(nullptr) - 86400));

  void kill_runs(sent how, int count);
  void kill_self_updates(int count);

  // The release of this test and the file that brings it.
  const std::string& current() const { return how_ == sent::as_patch ? patched_release : release; }
  const std::string& fetched() const { return how_ == sent::as_patch ? patch : release; }
  const std::string& fetched_path() const {
    return how_ == sent::as_patch ? patch_at : release_path;
  }

  // Serves the files either trickled, so that a run lasts a few hundred
  // milliseconds, or at full speed; the patch only when the release is sent
  // as one.
  void serve(const std::string& signature, bool slowly) {
    const auto slow = [slowly](std::string body, std::size_t piece) {
      response r{200, std::move(body), slowly ? behaviour::trickle : behaviour::normal};
      r.piece = piece;
      r.pause = std::chrono::milliseconds(12);
      return r;
    };
    server.set(version_path, slow(version_file("120"), 1));
    server.set(signature_path, slow(signature, 64));
    response file = slow(current(), 32 * 1024);
    file.etag = release_etag("120", current());
    server.set(release_path, file);
    if (how_ == sent::as_patch) {
      response body = slow(patch, 512);
      body.etag = release_etag("patch", patch);
      server.set(patch_at, body);
    } else {
      server.remove(patch_at);
    }
  }

  // The kept transfer of what brings the release (the release itself or
  // the patch) and its size; "" when there is none that the next run can
  // continue (no validator beside it).
  std::pair<std::string, std::uintmax_t> kept_transfer() {
    const std::string ending = how_ == sent::as_patch ? ".patch.partial" : ".raw.partial";
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      const std::string name = entry.path().filename().string();
      std::error_code ignored;
      if (name.size() > ending.size() &&
          name.compare(name.size() - ending.size(), ending.size(), ending) == 0 &&
          std::filesystem::exists(entry.path().string() + ".validator", ignored)) {
        return {name, std::filesystem::file_size(entry.path(), ignored)};
      }
    }
    return {"", 0};
  }

  // True once a file the run writes beside ZUL.exe (a kept transfer or a
  // temporary file) holds `size` bytes.
  bool staged_of_size(std::size_t size) {
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      std::error_code ignored;
      if (staged_name(entry.path()) && std::filesystem::file_size(entry.path(), ignored) == size) {
        return true;
      }
    }
    return false;
  }

  // Kept transfers and the temporary file a patch is applied into; not the
  // temporary file of the kept signature.
  static bool staged_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.rfind("ZUL.exe.", 0) == 0 && name.rfind("ZUL.exe.minisig", 0) != 0 &&
           (path.extension() == ".partial" || path.extension() == ".part");
  }

  // True once the release is complete beside ZUL.exe: from then on the run
  // syncs, verifies, renames and starts the application.
  bool release_staged() { return staged_of_size(current().size()); }

  // True once the whole patch has arrived: from then on it is applied.
  bool patch_fetched() { return how_ == sent::as_patch && staged_of_size(patch.size()); }

  // True once what brings the release has arrived whole.
  bool downloaded() { return patch_fetched() || release_staged(); }

  // True while `updater` has not ended (it is not reaped).
  static bool running(pid_t updater) {
    siginfo_t info{};
    return ::waitid(P_PID, updater, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // Polls until the release is staged or the updater has ended (without
  // reaping it); false when it ended first.
  static bool wait_until(pid_t updater, const std::function<bool()>& condition) {
    for (;;) {
      if (condition()) return true;
      if (!running(updater)) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // The part of the run a kill interrupted, told from what it left behind.
  std::string phase(const std::string& out) {
    bool staging = false;
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      if (staged_name(entry.path())) staging = true;
    }
    if (out.find(closing) != std::string::npos) return "application started";
    if (installed() == current()) {
      return kept_signature() == old_signature ? "release renamed" : "signature renamed";
    }
    if (release_staged()) return "sync and verification";
    if (patch_fetched()) return "patch applied";
    if (staging) return how_ == sent::as_patch ? "patch download" : "release download";
    if (out.find(announcement) != std::string::npos) return "signature fetch";
    return "version fetch";
  }

 private:
  sent how_ = sent::whole;
};

// Kills runs at `count` seeded moments and checks what each leaves behind.
void crash::kill_runs(sent how, int count) {
  how_ = how;
  const std::uint32_t seed = crash_seed();
  SCOPED_TRACE("ZUL_CRASH_SEED=" + std::to_string(seed));

  publish("120", current());
  const std::string prehashed = read_file(work / "signed.minisig");
  // Signed a minute before the prehashed one, which then replaces it as the
  // kept signature on the next run.
  const std::string legacy_signature =
      sign(current(), release_comment("120", std::time(nullptr) - 60), legacy::yes);
  const auto arrived = [this] { return downloaded(); };

  // An undisturbed slow run gives the span the kills are spread over, and the
  // time from the end of the download to the end of the run.
  serve(prehashed, true);
  const auto begun = steady::now();
  const pid_t calibration = start(work / "killed");
  ASSERT_TRUE(wait_until(calibration, arrived));
  const auto staged = steady::now();
  int status = 0;
  ASSERT_EQ(::waitpid(calibration, &status, 0), calibration);
  const auto ended = steady::now();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(work / "killed");
  ASSERT_EQ(installed(), current());
  if (how == sent::as_patch) {
    ASSERT_EQ(server.hits(release_path), 0) << "the calibration run was not patched";
  }
  const double span = std::chrono::duration<double>(ended - begun).count();
  const double tail = std::chrono::duration<double>(ended - staged).count();

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> anywhere(0, span);
  std::uniform_real_distribution<double> in_the_tail(0, tail);
  std::map<std::string, int> phases;
  for (int round = 0; round < count; ++round) {
    // Every fourth kill lands in the short tail after the download, where
    // the release is synced, verified and renamed. A patch is applied within
    // a millisecond or two of its arrival: some kills follow the arrival at
    // once to land there.
    const bool aim_at_tail = round % 4 == 3;
    const bool at_once = how == sent::as_patch && round % 4 == 1;
    const double delay = at_once ? 0 : aim_at_tail ? in_the_tail(random) : anywhere(random);
    SCOPED_TRACE("kill " + std::to_string(round) + " after " + std::to_string(delay) + " s" +
                 (aim_at_tail || at_once ? " from the end of the download" : ""));
    write_file(install + "/ZUL.exe", old_release);
    ::chmod((install + "/ZUL.exe").c_str(), 0755);
    write_file(install + "/ZUL.exe.minisig", old_signature);
    // Odd kills use the legacy signature, whose check reads the file back.
    serve(round % 2 ? legacy_signature : prehashed, true);

    // Kills `updater` after `wait` seconds and checks what it leaves;
    // `label` goes before the phase it was killed in. While `holder` still
    // runs, `updater` is waiting for it to let go of the folder.
    const auto kill_and_check = [&](pid_t updater, double wait, const std::string& out,
                                    const std::string& label, pid_t holder = 0) {
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      const bool waiting_for_holder = holder != 0 && running(holder);
      ::kill(updater, SIGKILL);
      ASSERT_EQ(::waitpid(updater, &status, 0), updater);

      const std::string now_installed = installed();
      ASSERT_TRUE(now_installed == old_release || now_installed == current())
          << "installed ZUL.exe is neither release (" << now_installed.size() << " bytes)";
      struct stat info {};
      ASSERT_EQ(::stat((install + "/ZUL.exe").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0755u);
      const std::string kept = kept_signature();
      ASSERT_TRUE(kept == old_signature || kept == prehashed || kept == legacy_signature)
          << "the kept signature is torn (" << kept.size() << " bytes)";
      if (kept != old_signature) {
        ASSERT_EQ(now_installed, current()) << "the new signature describes the old release";
      }
      ++phases[label + (!WIFSIGNALED(status) ? std::string("ended before the kill")
                        : waiting_for_holder ? std::string("waiting for the folder")
                                             : phase(read_file(out)))];
    };

    const pid_t updater = start(work / "killed");
    // Every third round starts a second run while the first holds the
    // folder. It waits, and is killed either while it waits, before the
    // first, or after the first, anywhere in the course it then takes over.
    pid_t rival = 0;
    if (round % 3 == 1) {
      wait_until(updater, [&] { return file_exists(install + "/ZUL.exe.lock"); });
      rival = start(work / "rival");
      wait_until(rival, [&] {
        return file_exists(work / "rival") &&
               read_file(work / "rival").find(waiting) != std::string::npos;
      });
    }
    if (aim_at_tail || at_once) wait_until(updater, arrived);
    double wait = delay;
    if (rival && round % 2 == 1) {
      const double early = delay * std::uniform_real_distribution<double>(0, 1)(random);
      ASSERT_NO_FATAL_FAILURE(kill_and_check(rival, early, work / "rival", "rival: ", updater));
      wait -= early;
      rival = 0;
    }
    ASSERT_NO_FATAL_FAILURE(kill_and_check(updater, wait, work / "killed", ""));
    if (rival) {
      ASSERT_NO_FATAL_FAILURE(kill_and_check(rival, anywhere(random), work / "rival", "rival: "));
    }
    // Every third round kills a second run too, one that continues the
    // transfer the first left, anywhere in its (shorter) course.
    if (round % 3 == 2) {
      ASSERT_NO_FATAL_FAILURE(
          kill_and_check(start(work / "killed"), anywhere(random), work / "killed", "continued: "));
    }

    const auto [kept_name, kept_bytes] = kept_transfer();
    serve(prehashed, false);
    const auto next = run();
    ASSERT_EQ(next.status, 0) << next.out;
    ASSERT_EQ(installed(), current());
    ASSERT_EQ(kept_signature(), prehashed);
    // Many runs fill the run log: it may have been moved to its older copy.
    const std::string files = list_directory(install);
    ASSERT_TRUE(files == updated_folder || files == updated_folder + " updater.log.1") << files;
    // A kept transfer is continued, not fetched again, when it belongs to
    // the same signature (odd rounds were signed the legacy way); with the
    // release already installed nothing is fetched. A patched round never
    // falls back on the whole release.
    const std::uint64_t served = server.served(fetched_path());
    if (next.out.find(update_text::already_current("1.2.0")) != std::string::npos) {
      EXPECT_EQ(served, 0u);
    } else if (!kept_name.empty() && round % 2 == 0) {
      EXPECT_EQ(served, fetched().size() - kept_bytes) << kept_name;
    } else {
      EXPECT_EQ(served, fetched().size());
    }
    if (how == sent::as_patch) {
      EXPECT_EQ(server.hits(release_path), 0) << next.out;
    }
  }

  std::string summary = std::to_string(count) + " kills over a " +
                        std::to_string(static_cast<int>(span * 1000)) + " ms run (" +
                        std::to_string(static_cast<int>(tail * 1000)) + " ms after the download):";
  for (const auto& [name, count] : phases) {
    summary += " " + name + " " + std::to_string(count) + ";";
  }
  std::cout << summary << "\n";
  RecordProperty("kills", summary);
}

// Kills runs of an old updater at `count` seeded moments while it replaces
// itself with build 2 and the new build installs the release.
void crash::kill_self_updates(int count) {
  const std::uint32_t seed = crash_seed();
  SCOPED_TRACE("ZUL_CRASH_SEED=" + std::to_string(seed));

  // Without its debugging sections, so that a sanitized build stays under
  // the test updater's size cap.
  ASSERT_EQ(run_command("strip --strip-debug -o " + shell_quote(work / "next") + " " +
                        shell_quote(ZUL_UPDATER_NEXT)),
            0);
  const std::string old_updater = read_file(ZUL_UPDATER);
  const std::string new_updater = read_file(work / "next");
  const std::string program_dir = work / "program";
  const std::string program = program_dir + "/updater";
  ::mkdir(program_dir.c_str(), 0755);
  const std::string build_at = "/ZUL/updater/2/updater.exe";
  const std::string build_signature =
      sign(new_updater, "timestamp:" + std::to_string(std::time(nullptr)) +
                            "\tfile:updater.exe\tbuild:2\thashed");
  publish("120", current());
  const std::string prehashed = read_file(work / "signed.minisig");

  const auto serve_all = [&](bool slowly) {
    serve(prehashed, slowly);
    server.set(version_path, {200, version_file("120") + "updater 2\n"});
    server.set(build_at + ".minisig", {200, build_signature});
    response build{200, new_updater, slowly ? behaviour::trickle : behaviour::normal};
    build.piece = 8 * 1024;
    build.pause = std::chrono::milliseconds(12);
    build.etag = release_etag("updater-2", new_updater);
    server.set(build_at, build);
  };
  const auto reset = [&] {
    std::filesystem::remove_all(candidate_folder(program));
    write_file(program, old_updater);
    ::chmod(program.c_str(), 0755);
    write_file(install + "/ZUL.exe", old_release);
    ::chmod((install + "/ZUL.exe").c_str(), 0755);
    write_file(install + "/ZUL.exe.minisig", old_signature);
  };
  // True once the new build has arrived whole beside the old one.
  const auto build_fetched = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(program_dir)) {
      std::error_code ignored;
      if (entry.path().extension() == ".partial" &&
          std::filesystem::file_size(entry.path(), ignored) == new_updater.size()) {
        return true;
      }
    }
    return false;
  };
  // True once the new build is the updater's candidate, whole and recorded.
  const std::string candidate = candidate_program(program);
  const auto replaced = [&] {
    std::error_code ignored;
    return std::filesystem::file_size(candidate, ignored) == new_updater.size() &&
           file_exists(candidate_folder(program) + "/record") &&
           read_file(candidate) == new_updater;
  };

  // An undisturbed slow run gives the moments the new build is whole and
  // the candidate: the kills land before that, up to the candidate's first
  // steps. What the candidate does next, the runs above cover.
  reset();
  serve_all(true);
  const auto begun = steady::now();
  const pid_t calibration = start(work / "killed", program);
  ASSERT_TRUE(wait_until(calibration, build_fetched));
  const auto fetched_at = steady::now();
  ASSERT_TRUE(wait_until(calibration, replaced));
  const auto replaced_at = steady::now();
  int status = 0;
  ASSERT_EQ(::waitpid(calibration, &status, 0), calibration);
  const auto ended = steady::now();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(work / "killed");
  ASSERT_EQ(installed(), current());
  ASSERT_TRUE(replaced());
  const double whole_run = std::chrono::duration<double>(ended - begun).count();
  const double span = std::chrono::duration<double>(replaced_at - begun).count() + 0.05;
  // The check and the rename of the new build.
  const double swap = std::chrono::duration<double>(replaced_at - fetched_at).count();

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> anywhere(0, span);
  std::uniform_real_distribution<double> around_the_swap(0, swap);
  std::map<std::string, int> phases;
  for (int round = 0; round < count; ++round) {
    const bool aim_at_swap = round % 3 == 2;
    const double delay = aim_at_swap ? around_the_swap(random) : anywhere(random);
    SCOPED_TRACE("kill " + std::to_string(round) + " after " + std::to_string(delay) + " s" +
                 (aim_at_swap ? " from the end of the build's download" : ""));
    reset();
    serve_all(true);
    const pid_t updater = start(work / "killed", program);
    if (aim_at_swap) wait_until(updater, build_fetched);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    ::kill(updater, SIGKILL);
    ASSERT_EQ(::waitpid(updater, &status, 0), updater);

    // The user's shortcut starts the old build whatever happened: the new one
    // is a candidate until it has proven itself.
    ASSERT_TRUE(read_file(program) == old_updater) << "the updater was changed";
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    const std::string now_installed = installed();
    ASSERT_TRUE(now_installed == old_release || now_installed == current())
        << "installed ZUL.exe is neither release (" << now_installed.size() << " bytes)";
    const std::string kept = kept_signature();
    ASSERT_TRUE(kept == old_signature || kept == prehashed)
        << "the kept signature is torn (" << kept.size() << " bytes)";
    if (kept != old_signature) {
      ASSERT_EQ(now_installed, current());
    }
    std::string phase_name = "ended before the kill";
    if (WIFSIGNALED(status)) {
      const bool partial = kept_transfer_names(program_dir) != "";
      phase_name = replaced()        ? "candidate: " + phase(read_file(work / "killed"))
                   : build_fetched() ? "build check, probe and install as the candidate"
                   : partial         ? "build download"
                                     : "version and build signature fetch";
    }
    ++phases[phase_name];

    serve_all(false);
    const auto next = run(program);
    ASSERT_EQ(next.status, 0) << next.out;
    ASSERT_TRUE(read_file(program) == old_updater);
    ASSERT_TRUE(replaced()) << "the next run made no candidate of the new build";
    ASSERT_EQ(installed(), current());
    ASSERT_EQ(kept_signature(), prehashed);
    ASSERT_EQ(list_directory(program_dir), "updater updater.candidate");
    const std::string files = list_directory(install);
    ASSERT_TRUE(files == updated_folder || files == updated_folder + " updater.log.1") << files;
  }

  std::string summary = std::to_string(count) + " kills over the first " +
                        std::to_string(static_cast<int>(span * 1000)) + " ms of a " +
                        std::to_string(static_cast<int>(whole_run * 1000)) +
                        " ms run that makes a candidate of a new updater (" +
                        std::to_string(static_cast<int>(swap * 1000)) + " ms around the swap):";
  for (const auto& [name, kills] : phases) {
    summary += " " + name + " " + std::to_string(kills) + ";";
  }
  std::cout << summary << "\n";
  RecordProperty("kills", summary);
}

TEST_F(crash, a_killed_run_leaves_the_old_or_the_new_release_and_the_next_run_finishes) {
  kill_runs(sent::whole, kills);
}

TEST_F(crash, a_run_killed_while_it_patches_leaves_the_old_or_the_new_release) {
  kill_runs(sent::as_patch, kills / 2);
}

TEST_F(crash, a_run_killed_while_it_makes_a_candidate_of_a_new_updater_leaves_the_updater_whole) {
  kill_self_updates(kills / 4);
}

}  // namespace
}  // namespace zul::test
