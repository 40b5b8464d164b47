// The fixture of the end-to-end tests: an install directory holding an old
// release, the test server on the port the test updaters were built for,
// and runs of the real updater binary; with what their checks share (the
// texts a run prints, the folder an update leaves, the server's paths).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/server.h"
#include "support/shell.h"
#include "support/signing.h"
#include "update/messages.h"
#include "update/self/messages.h"
#include "update/version/messages.h"

namespace zul::test {

inline const std::string announcement = update_text::announcement("1.2.0");
inline const std::string closing = update_text::closing;
// Printed by a run that finds another one in its folder.
inline const std::string waiting = update_text::waiting;

// Test releases are shell scripts that say which one started.
inline std::string release_script(const std::string& name) {
  return "#!/bin/sh\necho \" [" + name + " started]\"\n";
}

// What a run prints last when it starts the release `name` of
// release_script: the closing message, then the application's own line.
inline std::string started(const std::string& name) {
  return closing + " [" + name + " started]\n";
}

// Whether the output `out` ends with `ending`; a failure shows the output.
inline testing::AssertionResult ends_with(const std::string& out, const std::string& ending) {
  if (out.size() >= ending.size() &&
      out.compare(out.size() - ending.size(), ending.size(), ending) == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the output does not end with \"" << ending << "\":\n"
                                     << out;
}

// The install directory after an update: the release, its kept signature,
// the copy of the version file and the run log.
inline const std::string updated_folder = "VERSION.txt ZUL.exe ZUL.exe.minisig updater.log";
// The same when the version file was signed, as the publishing scripts
// sign it: the newest signing time seen is kept too.
inline const std::string updated_folder_signed =
    "VERSION.txt ZUL.exe ZUL.exe.minisig ZUL.exe.version-time updater.log";

// The version file naming release `tag`, as scripts/publish writes it.
inline std::string version_file(const std::string& tag) {
  return "\xEF\xBB\xBF" + tag + "\n";
}

// The server folder the test updaters were built for.
inline const std::string base_url = "http://127.0.0.1:" + std::to_string(ZUL_TEST_PORT) + "/ZUL/";

// Where the test server publishes the version file and release 120.
inline const std::string version_path = "/ZUL/VERSION.txt";
inline const std::string release_path = "/ZUL/120/ZUL.exe";
inline const std::string signature_path = release_path + ".minisig";
inline const std::string compressed_path = release_path + ".zst";

// The ETag the test server sends with a published release.
inline std::string release_etag(const std::string& tag, const std::string& release) {
  return "\"" + tag + "-" + std::to_string(release.size()) + "\"";
}

// The names in `directory` of kept transfers ("...partial" and its
// "...partial.validator"), sorted and joined by spaces.
inline std::string kept_transfer_names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// Waits up to five seconds for `running`, a stand-in for the running
// application, and checks that the updater asked it to close (SIGTERM).
inline void expect_asked_to_close(pid_t running) {
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 50 && (ended = ::waitpid(running, &status, WNOHANG)) == 0; ++tries) {
    ::usleep(100 * 1000);
  }
  if (ended == 0) {
    ::kill(running, SIGKILL);
    ::waitpid(running, &status, 0);
    FAIL() << "the running ZUL.exe was not asked to close";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

struct run_output {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  double seconds = 0;
};

class e2e : public testing::Test {
 public:
  e2e() : install(work / "install") {
    ::mkdir(install.c_str(), 0755);
    write_file(install + "/ZUL.exe", old_release);
    ::chmod((install + "/ZUL.exe").c_str(), 0755);
  }

  // Publishes `release` under `tag`, signed now with the key the test
  // updaters trust, the way scripts/publish lays out a server folder.
  void publish(const std::string& tag, const std::string& release, legacy algorithm = legacy::no,
               const std::string& secret_key = ZUL_TEST_SECRET_KEY) {
    serve(tag, release, sign(release, release_comment(tag), algorithm, secret_key));
  }

  // Signs `release` (kept as work/signed) with `trusted_comment`.
  std::string sign(const std::string& release, const std::string& trusted_comment,
                   legacy algorithm = legacy::no,
                   const std::string& secret_key = ZUL_TEST_SECRET_KEY) {
    write_file(work / "signed", release);
    return sign_file(work / "signed", secret_key, algorithm, trusted_comment);
  }

  // Serves `release` and `signature` as release `tag`, named by VERSION.txt.
  void serve(const std::string& tag, const std::string& release, const std::string& signature) {
    server.set(version_path, {200, version_file(tag)});
    response file{200, release};
    file.etag = release_etag(tag, release);
    server.set("/ZUL/" + tag + "/ZUL.exe", file);
    server.set("/ZUL/" + tag + "/ZUL.exe.minisig", {200, signature});
  }

  run_output run(const std::string& updater = ZUL_UPDATER) {
    const auto start = std::chrono::steady_clock::now();
    run_output result;
    result.status = run_command(
        "cd " + shell_quote(install) + " && timeout -s KILL 120 " + shell_quote(updater) +
        " </dev/null >" + shell_quote(work / "stdout") + " 2>" + shell_quote(work / "stderr"));
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.out = read_file(work / "stdout");
    result.err = read_file(work / "stderr");
    return result;
  }

  // Starts `updater` in the install directory with its output in `out`,
  // without waiting for it.
  pid_t start(const std::string& out, const std::string& updater = ZUL_UPDATER) {
    return start_in(install, out, updater, 022, ::geteuid());
  }

  // Starts `updater` in `folder` with its output in `out`, `mask` as its
  // umask and, when `user` is not the current one, as that user (which
  // needs root), without waiting for it.
  static pid_t start_in(const std::string& folder, const std::string& out,
                        const std::string& updater, mode_t mask, uid_t user) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int input = ::open("/dev/null", O_RDONLY);
      if (output < 0 || input < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::dup2(input, STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
      ::umask(mask);
      if (user != ::geteuid() && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(125);
      ::execl(updater.c_str(), updater.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  }

  std::string installed() const { return read_file(install + "/ZUL.exe"); }
  // The signature kept beside the installed release; "" when there is none.
  std::string kept_signature() const {
    return file_exists(install + "/ZUL.exe.minisig") ? read_file(install + "/ZUL.exe.minisig") : "";
  }

  const std::string old_release = release_script("old");
  const std::string new_release = release_script("new");
  temp_dir work;
  const std::string install;
  test_server server{ZUL_TEST_PORT};
};

}  // namespace zul::test
