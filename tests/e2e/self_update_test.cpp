// The updater's own update, end to end: an old updater copied into a folder
// of its own (not the working directory, which is the installation), a
// server laid out by scripts/publish and scripts/publish-updater, and one run
// of the old updater.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/cases.h"
#include "support/e2e.h"
#include "support/patches.h"
#include "support/site.h"
#include "support/texts.h"
#include "transfer/messages.h"
#include "update/self/candidate.h"
#include "update/self/self_update.h"
#include "verify/messages.h"
#include "verify/trusted_comment.h"

namespace zul::test {
namespace {

std::string updater_announcement(int build) {
  return self_text::announcement(build);
}
const std::string build_path = "/ZUL/updater/2/updater.exe";

class self_update : public e2e {
 public:
  self_update() {
    std::filesystem::create_directory(work / "program");
    std::filesystem::copy_file(ZUL_UPDATER, updater());
  }

  // The running updater's own file.
  std::string updater() const { return work / "program/updater"; }

  // Publishes the new release as 120 with scripts/publish and `binary` as
  // updater build `build` with scripts/publish-updater, then serves the
  // site they lay out.
  void publish_site(const std::string& binary, int build,
                    const std::string& release_key = ZUL_TEST_SECRET_KEY,
                    const std::string& updater_key = ZUL_TEST_SECRET_KEY,
                    test::site_check check = test::site_check::run) {
    test::publish_site(server, work.path(), new_release, binary, build,
                       {ZUL_PUBLISH, ZUL_PUBLISH_UPDATER, release_key, updater_key}, check);
  }

  const std::string old_updater = read_file(ZUL_UPDATER);
};

// What a run prints after the updater's one line, when the release is
// installed and started.
void expect_release_installed(const self_update& t, const run_output& result) {
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find(announcement), std::string::npos) << result.out;
  EXPECT_TRUE(ends_with(result.out, started("new")));
  EXPECT_EQ(t.installed(), t.new_release);
}

TEST_F(self_update, a_newer_build_becomes_the_candidate_and_finishes_the_run) {
  publish_site(ZUL_UPDATER_NEXT, 2);
  const auto result = run(updater());
  expect_release_installed(*this, result);
  EXPECT_EQ(result.out.rfind(updater_announcement(2) + announcement, 0), 0u) << result.out;
  EXPECT_EQ(result.err, "");
  // Not in the updater's place yet: a candidate, in a folder of its own.
  EXPECT_TRUE(read_file(updater()) == old_updater) << "the updater was replaced at once";
  const std::string candidate = candidate_program(updater());
  EXPECT_TRUE(read_file(candidate) == read_file(ZUL_UPDATER_NEXT));
  struct stat info {};
  ASSERT_EQ(::stat(candidate.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(list_directory(work / "program"), "updater updater.candidate");
  EXPECT_EQ(list_directory(candidate_folder(updater())), "record updater updater.minisig");
  EXPECT_EQ(list_directory(install), updated_folder_signed);
  // The new build fetched the version file again: it ran the rest.
  EXPECT_EQ(server.hits("/ZUL/VERSION.txt"), 2);
  EXPECT_EQ(server.hits(build_path + ".minisig"), 1);
  EXPECT_EQ(server.hits(build_path), 1);

  // The candidate does the next run, and finds nothing newer than itself.
  const int before = server.requests();
  const auto again = run(updater());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.rfind(announcement + update_text::already_current("1.2.0"), 0), 0u)
      << again.out;
  // The signed version file alone: it names the installed release's digest.
  EXPECT_EQ(server.requests() - before, 1);
}

// An updater from before candidates puts a new build in its place and hands
// it the run with --handed-over: the build does the run as it is, with no
// build of its own fetched, no candidate watched and nothing noted beside
// the updater.
TEST_F(self_update, a_run_handed_over_by_an_older_updater_does_the_run_and_replaces_nothing) {
  publish_site(ZUL_UPDATER_NEXT, 2);
  const int status =
      run_command("cd " + shell_quote(install) + " && " + shell_quote(updater()) +
                  " --handed-over </dev/null >" + shell_quote(work / "stdout") + " 2>&1");
  const std::string out = read_file(work / "stdout");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(installed(), new_release);
  EXPECT_TRUE(ends_with(out, started("new")));
  EXPECT_EQ(server.hits(build_path + ".minisig"), 0);
  EXPECT_TRUE(read_file(updater()) == old_updater);
  EXPECT_EQ(list_directory(work / "program"), "updater");
}

// An announcement of this build or an older one costs no request: the run
// asks for what it asks for when no build is announced.
TEST_F(self_update, a_build_that_is_not_newer_costs_no_request) {
  publish_site(ZUL_UPDATER_NEXT, 2);
  int unannounced = -1;
  for (const char* second_line : {"", "updater 1\n", "updater 0\n", "updater x\n"}) {
    SCOPED_TRACE(second_line);
    write_file(install + "/ZUL.exe", old_release);
    ::unlink((install + "/ZUL.exe.minisig").c_str());
    server.set("/ZUL/VERSION.txt", {200, version_file("120") + std::string(second_line)});
    const int before = server.requests();
    const auto result = run(updater());
    expect_release_installed(*this, result);
    EXPECT_EQ(result.out.rfind(announcement, 0), 0u) << result.out;
    EXPECT_TRUE(read_file(updater()) == old_updater);
    const int requests = server.requests() - before;
    if (unannounced < 0) unannounced = requests;
    EXPECT_EQ(requests, unannounced);
  }
  // The version file, the release's signature, the patch and the compressed
  // release the server does not have (404), the release.
  EXPECT_EQ(unannounced, 5);
  EXPECT_EQ(server.hits(build_path + ".minisig"), 0);
}

// Bytes that fail a check are not the publisher's build: one tampered
// download, over plain HTTP or from a hostile mirror, must not keep the
// genuine build out of the next run.
TEST_F(self_update, a_build_tampered_once_is_fetched_again_and_installed) {
  publish_site(ZUL_UPDATER_NEXT, 2);
  response genuine{200, read_file(work / ("site" + build_path))};
  genuine.etag = "\"" + b2sum(genuine.body).substr(0, 16) + "\"";
  for (const bool unsigned_version_file : {false, true}) {
    SCOPED_TRACE(unsigned_version_file ? "unsigned version file" : "signed version file");
    if (unsigned_version_file) {
      // An installation that has never seen a signed version file.
      std::filesystem::remove(install + "/ZUL.exe.version-time");
      server.set("/ZUL/VERSION.txt", {200, version_file("120") + "updater 2\n"});
    }
    std::string tampered = genuine.body;
    tampered[tampered.size() / 2] ^= 0x01;
    server.set(build_path, {200, tampered});
    const auto refused = run(updater());
    expect_release_installed(*this, refused);
    EXPECT_NE(refused.out.find(self_text::not_replaced), std::string::npos) << refused.out;
    EXPECT_TRUE(read_file(updater()) == old_updater);
    EXPECT_FALSE(file_exists(updater() + ".refused"));

    server.set(build_path, genuine);
    const int fetched = server.hits(build_path);
    const auto taken = run(updater());
    EXPECT_EQ(taken.status, 0) << taken.out;
    EXPECT_EQ(taken.out.rfind(updater_announcement(2), 0), 0u) << taken.out;
    EXPECT_EQ(server.hits(build_path), fetched + 1);
    EXPECT_TRUE(read_file(candidate_program(updater())) == read_file(ZUL_UPDATER_NEXT))
        << "build 2 is not the candidate";
    std::filesystem::remove_all(candidate_folder(updater()));
  }
}

struct refused_case : named_case {
  std::function<void(self_update&, test_server&)> setup;  // spoils the published build
  std::string message;                                    // part of the one line
};

class self_update_refused : public self_update, public testing::WithParamInterface<refused_case> {};

// Whatever goes wrong with the updater's own update, the old updater stays,
// the user reads one line about it, and the release is installed as ever.
TEST_P(self_update_refused, keeps_the_old_updater_and_installs_the_release) {
  publish_site(ZUL_UPDATER_NEXT, 2);
  GetParam().setup(*this, server);
  const auto result = run(updater());
  expect_release_installed(*this, result);
  const std::size_t line = result.out.find(self_text::not_replaced);
  ASSERT_NE(line, std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(self_text::not_replaced, line + 1), std::string::npos) << result.out;
  const std::string text = result.out.substr(line, result.out.find('\n', line) - line);
  EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
  EXPECT_TRUE(read_file(updater()) == old_updater);
  EXPECT_EQ(server.hits("/ZUL/VERSION.txt"), 1);
}

std::string signed_build(self_update& t, const std::string& comment,
                         const std::string& key = ZUL_TEST_SECRET_KEY) {
  return t.sign(read_file(ZUL_UPDATER_NEXT), comment, legacy::no, key);
}

std::string updater_comment(int build) {
  return "timestamp:" + std::to_string(std::time(nullptr)) +
         "\tfile:updater.exe\tbuild:" + std::to_string(build) + "\thashed";
}

INSTANTIATE_TEST_SUITE_P(
    cases, self_update_refused,
    testing::Values(
        refused_case{"signature_missing",
                     [](self_update&, test_server& s) { s.remove(build_path + ".minisig"); },
                     "updater.exe.minisig: " + transfer_text::http_status(404)},
        refused_case{"build_missing", [](self_update&, test_server& s) { s.remove(build_path); },
                     "updater.exe: " + transfer_text::http_status(404)},
        refused_case{"build_cut_short",
                     [](self_update& t, test_server& s) {
                       s.set(build_path, {200, read_file(ZUL_UPDATER_NEXT), behaviour::cut_short});
                       (void)t;
                     },
                     transfer_text::cut_short},
        // The signed version file names the build's digest: other bytes are
        // refused before their signature is read.
        refused_case{"tampered_build",
                     [](self_update& t, test_server& s) {
                       std::string build = read_file(ZUL_UPDATER_NEXT);
                       build[build.size() / 2] ^= 0x01;
                       s.set(build_path, {200, build});
                       (void)t;
                     },
                     update_text::not_the_stated_file(base_url + "updater/2/updater.exe")},
        refused_case{"tampered_build_of_an_unsigned_version_file",
                     [](self_update& t, test_server& s) {
                       std::string build = read_file(ZUL_UPDATER_NEXT);
                       build[build.size() / 2] ^= 0x01;
                       s.set(build_path, {200, build});
                       s.set("/ZUL/VERSION.txt", {200, version_file("120") + "updater 2\n"});
                       (void)t;
                     },
                     verify_text::file_not_signed},
        refused_case{"signature_by_another_key",
                     [](self_update& t, test_server& s) {
                       const auto other = make_key(t.work.path(), "other");
                       s.set(build_path + ".minisig",
                             {200, signed_build(t, updater_comment(2), other.secret_path)});
                     },
                     text_before(verify_text::untrusted_key("ID", "IDS"), "ID")},
        refused_case{"signature_of_another_build",
                     [](self_update& t, test_server& s) {
                       s.set(build_path + ".minisig", {200, signed_build(t, updater_comment(3))});
                     },
                     self_text::signature_of_other_build(base_url + "updater/2/updater.exe.minisig",
                                                         3, 2, base_url + "VERSION.txt")},
        refused_case{
            "application_signature",
            [](self_update& t, test_server& s) {
              s.set(build_path + ".minisig", {200, signed_build(t, release_comment("120"))});
            },
            verify_text::release_signature_as_updater(application_file)},
        refused_case{"signature_of_another_file",
                     [](self_update& t, test_server& s) {
                       s.set(build_path + ".minisig",
                             {200, signed_build(t, "timestamp:1\tfile:ZUL.exe\tbuild:2")});
                     },
                     verify_text::names_other_file("ZUL.exe", updater_file)}),
    case_name());

// The signature of an updater build never passes for the application's.
TEST_F(self_update, an_updater_build_served_as_a_release_is_refused) {
  publish_site(ZUL_UPDATER_NEXT, 2);
  server.set("/ZUL/VERSION.txt", {200, version_file("120")});
  server.set("/ZUL/120/ZUL.exe", {200, read_file(ZUL_UPDATER_NEXT)});
  server.set("/ZUL/120/ZUL.exe.minisig",
             {200, read_file(work / "site/ZUL/updater/2/updater.exe.minisig")});
  const auto result = run(updater());
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find(verify_text::updater_signature_as_release(application_file)),
            std::string::npos)
      << result.out;
  EXPECT_EQ(installed(), old_release);
  EXPECT_EQ(server.hits("/ZUL/120/ZUL.exe"), 0);
}

// A key rotation reaching an installation in one run: the publisher ships a
// build that trusts the next key too, signed with the current one, then
// signs releases with the next key only. The old updater cannot take such a
// release; the build it installs does, in the same run.
TEST_F(self_update, a_release_signed_with_a_rotated_key_is_installed_by_the_new_build) {
  // Installations trusting the current key alone refuse this release: the
  // publisher's check says so, and is not run.
  publish_site(ZUL_UPDATER_BRIDGE, 3, ZUL_TEST_NEXT_SECRET_KEY, ZUL_TEST_SECRET_KEY,
               test::site_check::skip);
  server.set("/ZUL/VERSION.txt", {200, version_file("120")});
  const auto refused = run(updater());
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find(text_before(verify_text::untrusted_key("ID", "IDS"), "ID")),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(installed(), old_release);

  server.set("/ZUL/VERSION.txt", {200, version_file("120") + "updater 3\n"});
  const auto result = run(updater());
  expect_release_installed(*this, result);
  EXPECT_EQ(result.out.rfind(updater_announcement(3) + announcement, 0), 0u) << result.out;
  // In one run, by the candidate, which trusts the new key.
  EXPECT_TRUE(read_file(candidate_program(updater())) == read_file(ZUL_UPDATER_BRIDGE));
  EXPECT_EQ(kept_signature(), read_file(work / "site/ZUL/120/ZUL.exe.minisig"));
}

}  // namespace
}  // namespace zul::test
