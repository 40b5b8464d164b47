// Crash consistency: the real updater is killed with SIGKILL at seeded moments
// spread over a run whose transfers are slowed down, from the version fetch
// to the rename, with the release sent whole or as a patch. After every kill the installed ZUL.exe
// is the old release or the new one, byte for byte, and the next ordinary run completes the update
// and leaves no stray file. ZUL_CRASH_SEED=n replays another set of moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <sodium.h>

#include "support/e2e.h"

namespace zul::test {
namespace {

constexpr int kills = 120;
constexpr std::uint32_t default_seed = 20240611;

const std::string version_path = "/ZUL/VERSION.txt";
const std::string release_path = "/ZUL/120/ZUL.exe";
const std::string signature_path = "/ZUL/120/ZUL.exe.minisig";

// How the release travels in a run.
enum class sent { whole, as_patch };

using steady = std::chrono::steady_clock;

class crash : public e2e {
 public:
  // A release of half a MiB: a script padded with a comment line.
  const std::string release = new_release + "# " + std::string(512 * 1024, 'z') + "\n";
  // The patch from the old release: a few KiB of random letters, so that it
  // takes some pieces to send.
  const std::string patch =
      zstd_frame(release + "#" + random_letters(8 * 1024) + "\n", old_release);

  // Serves the files either trickled, so that a run lasts a few hundred
  // milliseconds, or at full speed. A patched release is the one above with
  // the random comment appended.
  void serve(const std::string& signature, bool slowly, sent how = sent::whole) {
    const auto slow = [slowly](std::string body, std::size_t piece) {
      response r{200, std::move(body), slowly ? behaviour::trickle : behaviour::normal};
      r.piece = piece;
      r.pause = std::chrono::milliseconds(12);
      return r;
    };
    server.set(version_path, slow(std::string("\xEF\xBB\xBF") + "120\n", 1));
    server.set(signature_path, slow(signature, 64));
    server.set(release_path, slow(current(), 32 * 1024));
    if (how == sent::as_patch) {
      server.set(patch_path(), slow(patch, 512));
    } else {
      server.remove(patch_path());
    }
  }

  static std::string random_letters(std::size_t size) {
    std::string text = random_bytes(size, 21);
    for (char& c : text) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return text;
  }

  std::string patch_path() const {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(old_release.data()),
                       old_release.size(), nullptr, 0);
    char hex[129];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string("/ZUL/120/patches/") + hex + ".zst";
  }

  void kill_runs(sent how, int count);

  // The release the current round publishes.
  std::string current() const {
    return patched_ ? release + "#" + random_letters(8 * 1024) + "\n" : release;
  }

  // Starts the updater in the install directory with its output in `out`.
  pid_t start(const std::string& out) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int input = ::open("/dev/null", O_RDONLY);
      if (output < 0 || input < 0 || ::chdir(install.c_str()) != 0) ::_exit(126);
      ::dup2(input, STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
      ::execl(ZUL_UPDATER, ZUL_UPDATER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  }

  // True once a temporary file beside ZUL.exe holds `size` bytes.
  bool part_of_size(std::size_t size) {
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      const std::string name = entry.path().filename().string();
      std::error_code ignored;
      if (name.rfind("ZUL.exe.", 0) == 0 && entry.path().extension() == ".part" &&
          std::filesystem::file_size(entry.path(), ignored) == size) {
        return true;
      }
    }
    return false;
  }

  // True once the release is complete in its temporary file: from then on
  // the run syncs, verifies, renames and starts the application.
  bool release_staged() { return part_of_size(current().size()); }

  // True once the whole patch has arrived: from then on it is applied.
  bool patch_fetched() { return part_of_size(patch.size()); }

  // Polls until the release is staged or the updater has ended (without
  // reaping it); false when it ended first.
  static bool wait_until(pid_t updater, const std::function<bool()>& condition) {
    for (;;) {
      if (condition()) return true;
      siginfo_t info{};
      if (::waitid(P_PID, updater, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // The part of the run a kill interrupted, told from what it left behind.
  std::string phase(const std::string& out) {
    bool staging = false;
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("ZUL.exe.", 0) == 0 && entry.path().extension() == ".part") staging = true;
    }
    if (out.find(closing) != std::string::npos) return "application started";
    if (installed() == current()) return "rename";
    if (release_staged()) return "sync and verification";
    if (patched_ && patch_fetched()) return "patch applied";
    if (staging) return patched_ ? "patch download" : "release download";
    if (out.find(announcement) != std::string::npos) return "signature fetch";
    return "version fetch";
  }

 private:
  bool patched_ = false;
};

// Kills `count` runs at seeded moments and checks what each leaves behind;
// every fourth kill lands in the tail after the download (of the patch, when
// the release is sent as one).
void crash::kill_runs(sent how, int count) {
  const char* seed_text = std::getenv("ZUL_CRASH_SEED");
  const std::uint32_t seed =
      seed_text ? static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 10)) : default_seed;
  SCOPED_TRACE("ZUL_CRASH_SEED=" + std::to_string(seed));

  patched_ = how == sent::as_patch;
  publish("120", current());
  const std::string prehashed = read_file(work / "signed.minisig");
  const std::string legacy_signature = sign_file(work / "signed", ZUL_TEST_SECRET_KEY, legacy::yes);
  const auto downloaded = [this] { return patched_ ? patch_fetched() : release_staged(); };

  // An undisturbed slow run gives the span the kills are spread over, and the
  // time from the end of the download to the end of the run.
  serve(prehashed, true, how);
  const auto begun = steady::now();
  const pid_t calibration = start(work / "killed");
  ASSERT_TRUE(wait_until(calibration, downloaded));
  const auto staged = steady::now();
  int status = 0;
  ASSERT_EQ(::waitpid(calibration, &status, 0), calibration);
  const auto ended = steady::now();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(work / "killed");
  ASSERT_EQ(installed(), current());
  if (patched_) {
    ASSERT_EQ(server.hits(release_path), 0) << "the calibration run was not patched";
  }
  const double span = std::chrono::duration<double>(ended - begun).count();
  const double tail = std::chrono::duration<double>(ended - staged).count();

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> anywhere(0, span);
  std::uniform_real_distribution<double> in_the_tail(0, tail);
  std::map<std::string, int> phases;
  for (int round = 0; round < count; ++round) {
    const bool aim_at_tail = round % 4 == 3;
    // A patch is applied within a millisecond or two of its arrival: some
    // kills follow the arrival at once to land there.
    const bool at_once = patched_ && round % 4 == 1;
    const double delay = at_once ? 0 : aim_at_tail ? in_the_tail(random) : anywhere(random);
    SCOPED_TRACE("kill " + std::to_string(round) + " after " + std::to_string(delay) + " s" +
                 (aim_at_tail || at_once ? " from the end of the download" : ""));
    write_file(install + "/ZUL.exe", old_release);
    ::chmod((install + "/ZUL.exe").c_str(), 0755);
    // Odd kills use the legacy signature, whose check reads the file back.
    serve(round % 2 ? legacy_signature : prehashed, true, how);

    const pid_t updater = start(work / "killed");
    if (aim_at_tail || at_once) wait_until(updater, downloaded);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    ::kill(updater, SIGKILL);
    ASSERT_EQ(::waitpid(updater, &status, 0), updater);

    const std::string now_installed = installed();
    ASSERT_TRUE(now_installed == old_release || now_installed == current())
        << "installed ZUL.exe is neither release (" << now_installed.size() << " bytes)";
    struct stat info {};
    ASSERT_EQ(::stat((install + "/ZUL.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ++phases[WIFSIGNALED(status) ? phase(read_file(work / "killed")) : "ended before the kill"];

    serve(prehashed, false, how);
    const auto next = run();
    ASSERT_EQ(next.status, 0) << next.out;
    ASSERT_EQ(installed(), current());
    ASSERT_EQ(list_directory(install), "VERSION.txt ZUL.exe");
  }

  std::string summary = std::to_string(count) + " kills over a " +
                        std::to_string(static_cast<int>(span * 1000)) + " ms run (" +
                        std::to_string(static_cast<int>(tail * 1000)) + " ms after the download):";
  for (const auto& [name, number] : phases) {
    summary += " " + name + " " + std::to_string(number) + ";";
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

}  // namespace
}  // namespace zul::test
