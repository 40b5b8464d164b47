// What a second local user, a second run or a hostile server can do to an
// installation: updaters that share one file, a lock or a kept transfer
// left by another user's killed run, special files in the lock's place, and
// what a server chooses reaching the console and the run log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/messages.h"
#include "platform/messages.h"
#include "support/cases.h"
#include "support/e2e.h"
#include "support/site.h"
#include "support/texts.h"
#include "update/self/candidate.h"
#include "update/self/messages.h"

namespace zul::test {
namespace {

const std::string build_path = "/ZUL/updater/2/updater.exe";

// True when `text` holds a byte a terminal could act on.
bool has_control_bytes(const std::string& text) {
  for (const unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// Waits up to ten seconds for `ready`.
bool wait_for(const std::function<bool()>& ready) {
  for (int tries = 0; tries < 200; ++tries) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class shared_machine : public e2e {
 public:
  // Serves the new release as 120 and `binary` as updater build 2, signed
  // with `key` as the publisher signs a build.
  void publish_build(const std::string& binary, const std::string& key = ZUL_TEST_SECRET_KEY) {
    publish("120", new_release);
    server.set("/ZUL/VERSION.txt", {200,
                                    "\xEF\xBB\xBF"
                                    "120\nupdater 2\n"});
    server.set(build_path + ".minisig",
               {200, sign(binary,
                          "timestamp:" + std::to_string(std::time(nullptr)) +
                              "\tfile:updater.exe\tbuild:2\thashed",
                          legacy::no, key)});
    response build{200, binary};
    build.etag = release_etag("updater-2", binary);
    server.set(build_path, build);
  }

  // A copy of the test updater at `path`, ready to run.
  static void place_updater(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(ZUL_UPDATER, path);
    ::chmod(path.c_str(), 0755);
  }

  std::string log() const {
    const std::string path = install + "/updater.log";
    return file_exists(path) ? read_file(path) : "";
  }

  // Waits up to two minutes for `child`; its exit status, -1 when killed.
  static int finish(pid_t child) {
    int status = 0;
    for (int tries = 0; tries < 1200; ++tries) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }

  const std::string old_updater = read_file(ZUL_UPDATER);
  const std::string next_updater = read_file(ZUL_UPDATER_NEXT);
};

// An updater started through a link to a copy outside the installation
// never replaces that copy: the link's other users would get the build
// without their own checks.
TEST_F(shared_machine, an_updater_started_through_a_link_is_not_replaced) {
  const std::string shared = work / "shared/updater";
  place_updater(shared);
  ASSERT_EQ(::symlink(shared.c_str(), (install + "/updater").c_str()), 0);
  publish_build(next_updater);

  const auto result = run(install + "/updater");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(
      result.out.find(std::string(self_text::not_replaced) +
                      text_before(platform_text::started_through_symbolic_link("LINK"), "LINK")),
      std::string::npos)
      << result.out;
  EXPECT_TRUE(read_file(shared) == old_updater) << "the shared updater was replaced";
  struct stat link {};
  ASSERT_EQ(::lstat((install + "/updater").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(server.hits(build_path), 0);
  EXPECT_EQ(installed(), new_release);
  EXPECT_NE(result.out.find("[new started]"), std::string::npos) << result.out;
}

// Two installations run one updater file at once while the server swaps
// the build for a different body of the same length: only the signed build
// can end up as the updater, and the second run leaves the build alone.
TEST_F(shared_machine, two_installations_sharing_one_updater_file_install_only_the_signed_build) {
  const std::string program = work / "program/updater";
  place_updater(program);
  const std::string other = work / "install2";
  ::mkdir(other.c_str(), 0755);
  write_file(other + "/ZUL.exe", old_release);
  ::chmod((other + "/ZUL.exe").c_str(), 0755);
  publish_build(next_updater);
  // The genuine build arrives slowly, so that the second run starts while
  // the first one still fetches it.
  response slow{200, next_updater, behaviour::trickle};
  slow.piece = 256 * 1024;
  slow.pause = std::chrono::milliseconds(60);
  slow.etag = release_etag("updater-2", next_updater);
  server.set(build_path, slow);

  const pid_t first = start_in(install, work / "first.out", program, 022, ::geteuid());
  ASSERT_TRUE(wait_for([&] { return server.hits(build_path) > 0; }))
      << read_file(work / "first.out") << log();
  std::string evil = "#!/bin/sh\necho \" [evil started]\"\nexit 0\n";
  evil.resize(next_updater.size(), '#');
  response swapped{200, evil};
  swapped.etag = release_etag("updater-2", evil);
  server.set(build_path, swapped);
  const pid_t second = start_in(other, work / "second.out", program, 022, ::geteuid());

  EXPECT_EQ(finish(second), 0) << read_file(work / "second.out");
  EXPECT_EQ(finish(first), 0) << read_file(work / "first.out");
  EXPECT_TRUE(read_file(program) == old_updater);
  const std::string now = read_file(candidate_program(program));
  EXPECT_TRUE(now == next_updater) << "the candidate is not the signed build";
  EXPECT_NE(read_file(work / "second.out").find("esta reemplazando " + program), std::string::npos)
      << read_file(work / "second.out");
  EXPECT_EQ(read_file(install + "/ZUL.exe"), new_release);
  EXPECT_EQ(read_file(other + "/ZUL.exe"), new_release);
  EXPECT_EQ(list_directory(work / "program"), "updater updater.candidate");
}

// A run that waited for another in its folder, which has meanwhile put the
// new build in place, neither fetches the build again nor leaves a stray
// file named after its own deleted image.
TEST_F(shared_machine, a_run_that_waited_fetches_the_candidate_no_second_time) {
  const std::string program = work / "program/updater";
  place_updater(program);
  publish_build(next_updater);

  const pid_t first = start_in(install, work / "first.out", program, 022, ::geteuid());
  const pid_t second = start_in(install, work / "second.out", program, 022, ::geteuid());
  EXPECT_EQ(finish(first), 0) << read_file(work / "first.out");
  EXPECT_EQ(finish(second), 0) << read_file(work / "second.out");
  EXPECT_TRUE(read_file(program) == old_updater);
  EXPECT_TRUE(read_file(candidate_program(program)) == next_updater);
  EXPECT_EQ(list_directory(work / "program"), "updater updater.candidate");
  EXPECT_EQ(server.hits(build_path), 1) << log();
  EXPECT_EQ(installed(), new_release);
}

// A run killed under a strict umask leaves the lock and its kept transfer;
// the next run, by another user of the shared folder, still updates.
TEST_F(shared_machine, a_killed_run_under_a_strict_umask_does_not_lock_out_other_users) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const uid_t other_user = 65534;
  for (std::string folder = work.path(); folder.size() > 1;
       folder = std::filesystem::path(folder).parent_path().string()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & 0005) != 0005) {
      ::chmod(folder.c_str(), info.st_mode | 0005);
    }
  }
  ::chmod(install.c_str(), 0777);
  const std::string release_path = "/ZUL/120/ZUL.exe";
  const std::string big = new_release + "# " + random_letters(256 * 1024, 9) + "\n";
  publish("120", big);
  response stalled{200, big, behaviour::stall_body};
  stalled.etag = release_etag("120", big);
  server.set(release_path, stalled);

  const pid_t killed = start_in(install, work / "killed.out", ZUL_UPDATER, 077, ::geteuid());
  ASSERT_TRUE(wait_for([&] { return !kept_transfer_names(install).empty(); }))
      << read_file(work / "killed.out");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  struct stat lock {};
  ASSERT_EQ(::stat((install + "/ZUL.exe.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0644u);

  response whole{200, big};
  whole.etag = release_etag("120", big);
  server.set(release_path, whole);
  const pid_t next = start_in(install, work / "next.out", ZUL_UPDATER, 022, other_user);
  EXPECT_EQ(finish(next), 0) << read_file(work / "next.out");
  EXPECT_EQ(installed(), big);
}

// Whatever stands in the lock's place, the run ends within its bounds with
// a plain message, and the application starts.
struct planted : named_case {
  std::function<void(const std::string& lock, const std::string& work)> plant;
  bool updated;         // the run takes the place over and updates
  std::string message;  // else: what it says
};

class planted_lock : public shared_machine, public testing::WithParamInterface<planted> {};

TEST_P(planted_lock, the_run_ends_in_bounds_and_the_application_starts) {
  const std::string lock = install + "/ZUL.exe.lock";
  const std::string outside = work / "outside";
  write_file(outside, "someone else's file\n");
  GetParam().plant(lock, work.path());
  publish("120", new_release);

  const auto result = run();
  EXPECT_LT(result.seconds, 20.0);
  EXPECT_EQ(read_file(outside), "someone else's file\n");
  EXPECT_NE(result.out.find(closing), std::string::npos) << result.out;
  if (GetParam().updated) {
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(installed(), new_release);
  } else {
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find(GetParam().message), std::string::npos) << result.out;
    EXPECT_EQ(installed(), old_release);
    EXPECT_NE(result.out.find("[old started]"), std::string::npos) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    places, planted_lock,
    testing::Values(planted{"fifo",
                            [](const std::string& lock, const std::string&) {
                              ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
                            },
                            true, ""},
                    planted{"empty_directory",
                            [](const std::string& lock, const std::string&) {
                              ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);
                            },
                            true, ""},
                    planted{"link_to_a_file_outside",
                            [](const std::string& lock, const std::string& work) {
                              ASSERT_EQ(::symlink((work + "/outside").c_str(), lock.c_str()), 0);
                            },
                            true, ""},
                    planted{"dangling_link",
                            [](const std::string& lock, const std::string& work) {
                              ASSERT_EQ(::symlink((work + "/nowhere").c_str(), lock.c_str()), 0);
                            },
                            true, ""},
                    planted{"directory_with_files",
                            [](const std::string& lock, const std::string&) {
                              ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);
                              write_file(lock + "/inside", "x");
                            },
                            false,
                            platform_text::cannot_create("ZUL.exe.lock", base_text::is_directory)}),
    case_name());

// Locations a server chooses reach neither the terminal raw nor the log
// whole.
TEST_F(shared_machine, a_hostile_location_is_escaped_on_the_console_and_cut_in_the_log) {
  struct row {
    const char* name;
    std::string location;
  } rows[] = {
      {"escape codes", "/ZUL/\x1b[2J\x1b[31mrojo\x07"},
      {"oversized", "/ZUL/missing?" + std::string(90000, 'a')},
  };
  for (const auto& r : rows) {
    // A history the log holds from earlier runs.
    std::string history;
    for (int i = 0; i < 200; ++i) {
      history += "2026-01-01T00:00:00.000Z 1 request what=version url=http://h/ZUL/VERSION.txt\n";
    }
    write_file(install + "/updater.log", history);
    ::unlink((install + "/updater.log.1").c_str());
    response redirect{302, "moved"};
    redirect.headers = {{"Location", r.location}};
    server.set("/ZUL/VERSION.txt", redirect);

    const auto result = run();
    EXPECT_EQ(result.status, 1) << r.name << result.out;
    EXPECT_FALSE(has_control_bytes(result.out)) << r.name << ": " << result.out;
    EXPECT_NE(result.out.find(closing), std::string::npos) << r.name << result.out;
    const std::string text = log();
    EXPECT_FALSE(file_exists(install + "/updater.log.1")) << r.name << ": the history moved";
    EXPECT_EQ(text.compare(0, history.size(), history), 0) << r.name;
    EXPECT_FALSE(has_control_bytes(text)) << r.name;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 4200u) << r.name << ": " << text.substr(start, 200);
    }
  }
}

// A base address with a user name and password never shows the password.
TEST_F(shared_machine, the_password_of_the_base_address_is_never_shown) {
  server.set("/ZUL/VERSION.txt", {404, "missing"});
  const auto result = run(ZUL_UPDATER_CREDENTIALS);
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("/ZUL/VERSION.txt"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("secreto"), std::string::npos) << result.out;
}

// Why a build of the updater was refused is in the log, as the console
// says it.
struct refused_build : named_case {
  std::function<void(shared_machine&, test_server&)> serve;
  const char* logged;  // fields of the failed check, or of the kept updater
};

class refused_build_log : public shared_machine,
                          public testing::WithParamInterface<refused_build> {};

TEST_P(refused_build_log, names_the_reason) {
  const std::string program = work / "program/updater";
  place_updater(program);
  publish_build(next_updater);
  GetParam().serve(*this, server);
  const auto result = run(program);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(read_file(program) == old_updater);
  const std::string text = log();
  EXPECT_NE(text.find(GetParam().logged), std::string::npos) << text;
  EXPECT_NE(text.find(" updater_kept cause="), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    builds, refused_build_log,
    testing::Values(refused_build{"another_key",
                                  [](shared_machine& t, test_server&) {
                                    t.publish_build(t.next_updater, ZUL_TEST_NEXT_SECRET_KEY);
                                  },
                                  "check name=updater_signer result=failed cause=signature"},
                    refused_build{"tampered",
                                  [](shared_machine& t, test_server& s) {
                                    std::string tampered = t.next_updater;
                                    tampered[tampered.size() / 2] ^= 1;
                                    s.set(build_path, {200, tampered});
                                  },
                                  "check name=updater_release result=failed cause=signature"},
                    refused_build{"missing",
                                  [](shared_machine&, test_server& s) {
                                    s.set(build_path, {404, "no"});
                                  },
                                  "updater_kept cause=http_status"}),
    case_name());

// Makes `folder` one where anyone may create files and only their owner
// replace them, as a shared folder is.
void make_shared(const std::string& folder) {
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
}

// A file kept beside the application or the updater that is not the
// updater's: a FIFO, a link, or one another user made first in a shared
// folder. The run neither hangs on it nor is held back by it: it installs
// the release, takes the announced build of the updater and starts the
// application, and says in the log what it refused.
struct planted_file : named_case {
  std::string folder;  // "install" or "program"
  std::string file;
  std::function<void(const std::string& path, shared_machine& t)> plant;
};

class planted_kept : public shared_machine, public testing::WithParamInterface<planted_file> {};

TEST_P(planted_kept, neither_holds_the_run_up_nor_keeps_anything_out) {
  const planted_file& row = GetParam();
  const std::string program = work / "program/updater";
  place_updater(program);
  publish_site(server, work.path(), new_release, ZUL_UPDATER_NEXT, 2,
               {ZUL_PUBLISH, ZUL_PUBLISH_UPDATER, ZUL_TEST_SECRET_KEY, ZUL_TEST_SECRET_KEY});
  const std::string folder = row.folder == "install" ? install : work / "program";
  row.plant(folder + "/" + row.file, *this);
  if (HasFatalFailure() || IsSkipped()) return;

  const auto result = run(program);
  EXPECT_LT(result.seconds, 20.0);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(ends_with(result.out, started("new")));
  EXPECT_EQ(installed(), new_release);
  EXPECT_TRUE(read_file(candidate_program(program)) == next_updater) << "build 2 was kept out";
  const std::string text = log();
  const std::string seen = row.folder == "install" ? row.file : folder + "/" + row.file;
  EXPECT_NE(text.find(" kept_file_refused path=" + seen + " "), std::string::npos) << text;
}

// A file that another user made, owned by them, holding `content`.
void plant_as_another_user(const std::string& path, const std::string& content) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  make_shared(std::filesystem::path(path).parent_path().string());
  write_file(path, content);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
}

INSTANTIATE_TEST_SUITE_P(
    kept, planted_kept,
    testing::Values(planted_file{"fifo_as_the_signing_time", "install", "ZUL.exe.version-time",
                                 [](const std::string& path, shared_machine&) {
                                   ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                                 }},
                    planted_file{"fifo_as_the_kept_signature", "install", "ZUL.exe.minisig",
                                 [](const std::string& path, shared_machine&) {
                                   ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                                 }},
                    planted_file{"fifo_as_the_refused_builds", "program", "updater.refused",
                                 [](const std::string& path, shared_machine&) {
                                   ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                                 }},
                    planted_file{"link_as_the_signing_time", "install", "ZUL.exe.version-time",
                                 [](const std::string& path, shared_machine& t) {
                                   write_file(t.work / "far_future", "9999999999\n");
                                   ASSERT_EQ(
                                       ::symlink((t.work / "far_future").c_str(), path.c_str()), 0);
                                 }},
                    planted_file{"another_users_signing_time", "install", "ZUL.exe.version-time",
                                 [](const std::string& path, shared_machine&) {
                                   plant_as_another_user(path, "9999999999\n");
                                 }},
                    planted_file{"another_users_refused_build", "program", "updater.refused",
                                 [](const std::string& path, shared_machine&) {
                                   plant_as_another_user(path, "2 0 refused\n");
                                 }}),
    case_name());

// What a run keeps is read by every user of an installation, whatever the
// umask of the one that wrote it; only the application is a program.
TEST_F(shared_machine, kept_files_are_readable_whatever_the_umask) {
  publish_site(server, work.path(), new_release, ZUL_UPDATER, 1,
               {ZUL_PUBLISH, ZUL_PUBLISH_UPDATER, ZUL_TEST_SECRET_KEY, ZUL_TEST_SECRET_KEY});
  const pid_t strict = start_in(install, work / "strict.out", ZUL_UPDATER, 077, ::geteuid());
  ASSERT_EQ(finish(strict), 0) << read_file(work / "strict.out");
  ASSERT_EQ(installed(), new_release);
  for (const auto& [name, mode] : {std::pair{"VERSION.txt", 0644u},
                                   {"ZUL.exe.minisig", 0644u},
                                   {"ZUL.exe.version-time", 0644u},
                                   {"ZUL.exe", 0755u}}) {
    struct stat info {};
    ASSERT_EQ(::stat((install + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
}

}  // namespace
}  // namespace zul::test
