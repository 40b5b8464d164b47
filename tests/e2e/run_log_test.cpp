// The run log of real runs: the events they leave in it, in order, and runs
// whose log cannot be written.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <vector>

#include "support/cases.h"
#include "support/e2e.h"
#include "support/log_reader.h"
#include "support/patches.h"
#include "update/run_log.h"

namespace zul::test {
namespace {

// An expected event: its name and some of its fields ("name=value ...").
struct expected_event {
  std::string event;
  std::string fields;
};

void expect_events(const std::vector<logged>& events, const std::vector<expected_event>& expected,
                   const std::string& log) {
  ASSERT_EQ(events.size(), expected.size()) << log;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, expected[i].event) << "event " << i << "\n" << log;
    std::istringstream wanted(expected[i].fields);
    std::string pair;
    while (wanted >> pair) {
      const auto equals = pair.find('=');
      const std::string name = pair.substr(0, equals);
      const auto found = events[i].fields.find(name);
      ASSERT_NE(found, events[i].fields.end()) << name << " in event " << i << "\n" << log;
      EXPECT_EQ(found->second, pair.substr(equals + 1)) << name << " in event " << i << "\n" << log;
    }
  }
}

class run_log_e2e : public e2e {
 public:
  std::string log_path() const { return install + "/updater.log"; }
  std::string log() const { return file_exists(log_path()) ? read_file(log_path()) : ""; }
};

// A patched update, then a release refused after every way was tried.
TEST_F(run_log_e2e, runs_leave_their_events_in_order) {
  const std::string padding = random_letters(64 * 1024, 3);
  const std::string old_big = old_release + "# " + padding + "\n";
  const std::string new_big = new_release + "# " + padding + "\n";
  write_file(install + "/ZUL.exe", old_big);
  publish("120", new_big);
  server.set(patch_path("120", old_big), {200, zstd_frame(new_big, old_big)});
  auto result = run();
  ASSERT_EQ(result.status, 0) << result.out;
  std::string text = log();
  std::cout << "patched update:\n" << text;
  expect_events(parse_log(text),
                {{"start", "base=http://127.0.0.1:" + std::to_string(ZUL_TEST_PORT) + "/ZUL/"},
                 {"request", "what=version status=200 from=0 reused=no"},
                 {"version", "tag=120 shown=1.2.0"},
                 {"check", "name=key result=ok"},
                 {"request", "what=signature status=200 reused=yes"},
                 {"check", "name=signature_file result=ok"},
                 {"check", "name=signer result=ok"},
                 {"check", "name=published result=ok"},
                 {"claims", "installed=none"},
                 {"check", "name=not_older result=ok"},
                 {"way", "what=patch"},
                 {"request", "what=patch status=200 reused=yes"},
                 {"check", "name=release result=ok"},
                 {"check", "name=code_signature result=ok"},
                 {"installed", "tag=120 what=patch"},
                 {"end", "outcome=installed status=0"}},
                text);

  // The next release is tampered with: the patch is missing, the
  // compressed copy and the release do not match the signature.
  ::unlink(log_path().c_str());
  const std::string newer = release_script("newer");
  publish("120", newer);
  server.set(patch_path("120", old_big), {404, "no"});
  server.set("/ZUL/120/ZUL.exe.zst", {200, zstd_frame(newer + "echo evil\n")});
  server.set("/ZUL/120/ZUL.exe", {200, newer + "echo evil\n"});
  write_file(install + "/ZUL.exe", old_big);
  ::unlink((install + "/ZUL.exe.minisig").c_str());
  result = run();
  ASSERT_EQ(result.status, 2) << result.out;
  text = log();
  std::cout << "refused download:\n" << text;
  expect_events(parse_log(text),
                {{"start", ""},
                 {"request", "what=version status=200"},
                 {"version", "tag=120"},
                 {"check", "name=key result=ok"},
                 {"request", "what=signature status=200"},
                 {"check", "name=signature_file result=ok"},
                 {"check", "name=signer result=ok"},
                 {"check", "name=published result=ok"},
                 {"claims", "installed=none"},
                 {"check", "name=not_older result=ok"},
                 {"way", "what=patch"},
                 {"request", "what=patch status=404"},
                 {"way_failed", "what=patch cause=http_status"},
                 {"way", "what=zstd"},
                 {"request", "what=zstd status=200"},
                 {"check", "name=release result=failed cause=signature"},
                 {"way_failed", "what=zstd cause=signature"},
                 {"way", "what=raw"},
                 {"request", "what=raw status=200"},
                 {"check", "name=release result=failed cause=signature"},
                 {"way_failed", "what=raw cause=signature"},
                 {"end", "outcome=failed cause=signature status=2"}},
                text);
}

// A cut transfer is retried, and the log says after what.
TEST_F(run_log_e2e, a_retry_names_the_failure_before_it) {
  publish("120", new_release);
  const std::string release = "/ZUL/120/ZUL.exe";
  server.set(release, {200, random_bytes(512 * 1024, 5), behaviour::cut_short});
  const auto result = run();
  ASSERT_EQ(result.status, 1) << result.out;
  const std::string text = log();
  const auto events = parse_log(text);
  std::vector<std::string> raw_events;
  for (const auto& event : events) {
    const auto what = event.fields.find("what");
    if (what != event.fields.end() && what->second == "raw") raw_events.push_back(event.event);
  }
  // Four retries after the first attempt, then the way gives up.
  const std::vector<std::string> expected{"way",   "request", "retry",     "request",
                                          "retry", "request", "retry",     "request",
                                          "retry", "request", "way_failed"};
  EXPECT_EQ(raw_events, expected) << text;
  for (const auto& event : events) {
    if (event.event == "retry") {
      EXPECT_NE(event.fields.at("after"), "") << text;
    }
  }
  EXPECT_EQ(events.back().event, "end") << text;
  EXPECT_EQ(events.back().fields.at("status"), "1") << text;
}

// A log near its cap: the run moves it to the older copy and starts anew.
TEST_F(run_log_e2e, a_full_log_is_moved_aside_by_a_run) {
  publish("120", new_release);
  std::string full;
  while (full.size() + 100 < run_log_max_bytes) {
    full += "2026-01-01T00:00:00.000Z 1 request url=http://127.0.0.1/ZUL/VERSION.txt status=200\n";
  }
  write_file(log_path(), full);
  const auto result = run();
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read_file(log_path() + ".1"), full);
  const auto events = parse_log(log());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, "start");
  EXPECT_EQ(events.back().event, "end");
}

TEST_F(run_log_e2e, credentials_in_the_server_address_are_not_logged) {
  publish("120", new_release);
  const auto result = run(ZUL_UPDATER_CREDENTIALS);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string text = log();
  EXPECT_EQ(text.find("secreto"), std::string::npos) << text;
  EXPECT_EQ(text.find("zul:"), std::string::npos) << text;
  EXPECT_NE(
      text.find(" url=http://127.0.0.1:" + std::to_string(ZUL_TEST_PORT) + "/ZUL/VERSION.txt "),
      std::string::npos)
      << text;
}

// A redirected request logs where its answer came from, credentials of the
// redirect's address left out.
TEST_F(run_log_e2e, a_redirected_request_names_its_final_address) {
  publish("120", new_release);
  const std::string moved = "/files/ZUL.exe";
  server.set(moved, {200, new_release});
  response redirect{302, "moved"};
  redirect.headers = {
      {"Location", "http://zul:secreto@127.0.0.1:" + std::to_string(ZUL_TEST_PORT) + moved}};
  server.set("/ZUL/120/ZUL.exe", redirect);
  const auto result = run();
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string text = log();
  EXPECT_EQ(text.find("secreto"), std::string::npos) << text;
  std::vector<logged> raw;
  for (const auto& event : parse_log(text)) {
    if (event.event == "request" && event.fields.at("what") == "raw") raw.push_back(event);
  }
  ASSERT_EQ(raw.size(), 1u) << text;
  EXPECT_EQ(raw[0].fields.at("url"),
            "http://127.0.0.1:" + std::to_string(ZUL_TEST_PORT) + "/ZUL/120/ZUL.exe");
  EXPECT_EQ(raw[0].fields.at("final_url"),
            "http://127.0.0.1:" + std::to_string(ZUL_TEST_PORT) + moved);
  EXPECT_EQ(raw[0].fields.at("redirects"), "1");
}

struct unwritable_log : named_case {
  // Puts something that cannot be written in the log's place; false skips
  // the case, with the reason in `skip`.
  std::function<bool(run_log_e2e&, std::string& skip)> setup;
};

class log_not_writable : public run_log_e2e, public testing::WithParamInterface<unwritable_log> {
 public:
  ~log_not_writable() override {
    if (mounted_) ::umount2(log_path().c_str(), MNT_DETACH);
  }

  // A read-only log file: chmod does not stop root, a read-only bind
  // mount of the file does.
  bool make_read_only(std::string& skip) {
    if (::geteuid() != 0) return ::chmod(log_path().c_str(), 0444) == 0;
    if (::mount(log_path().c_str(), log_path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
      skip = "cannot bind-mount the log (needs CAP_SYS_ADMIN)";
      return false;
    }
    mounted_ = true;
    if (::mount(nullptr, log_path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
        0) {
      skip = "cannot remount the log read-only";
      return false;
    }
    return true;
  }

 private:
  bool mounted_ = false;
};

// Whatever is in the log's place, a run ends as it would with a writable
// log: same exit status, same console output. Each run is compared with
// the same run logging normally.
TEST_P(log_not_writable, changes_neither_the_status_nor_the_output) {
  struct scenario {
    const char* name;
    std::function<void(run_log_e2e&)> setup;
  } scenarios[] = {
      {"already_current",
       [](run_log_e2e& t) {
         t.publish("120", t.new_release);
         write_file(t.install + "/ZUL.exe", t.new_release);
       }},
      {"signature_by_another_key",
       [](run_log_e2e& t) {
         t.publish("120", t.new_release);
         const auto other = make_key(t.work.path(), "other");
         t.server.set("/ZUL/120/ZUL.exe.minisig",
                      {200, sign_file(t.work / "signed", other.secret_path)});
       }},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    s.setup(*this);
    const auto logged = run();
    ASSERT_NE(log(), "");
    ::unlink(log_path().c_str());
    ::unlink((install + "/VERSION.txt").c_str());

    std::string skip;
    if (!GetParam().setup(*this, skip)) GTEST_SKIP() << skip;
    const auto unlogged = run();
    EXPECT_EQ(unlogged.status, logged.status);
    EXPECT_EQ(unlogged.out, logged.out);
    EXPECT_EQ(unlogged.err, "");
    ::umount2(log_path().c_str(), MNT_DETACH);
    ::rmdir(log_path().c_str());
    ::unlink(log_path().c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, log_not_writable,
    testing::Values(unwritable_log{"directory",
                                   [](run_log_e2e& t, std::string&) {
                                     return ::mkdir(t.log_path().c_str(), 0755) == 0;
                                   }},
                    unwritable_log{"read_only_file",
                                   [](run_log_e2e& t, std::string& skip) {
                                     write_file(t.log_path(), "");
                                     return static_cast<log_not_writable&>(t).make_read_only(skip);
                                   }},
                    // A FIFO would hold up a writer until a reader came.
                    unwritable_log{"fifo",
                                   [](run_log_e2e& t, std::string&) {
                                     return ::mkfifo(t.log_path().c_str(), 0644) == 0;
                                   }},
                    unwritable_log{"dangling_link",
                                   [](run_log_e2e& t, std::string&) {
                                     return ::symlink("elsewhere.log", t.log_path().c_str()) == 0;
                                   }}),
    case_name());

}  // namespace
}  // namespace zul::test
