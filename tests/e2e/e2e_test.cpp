/*
 * Runs the updater as a separate program against a local test server and judges it from outside:
 * exit status, printed text, the requests the server counted and what the install folder holds
 * afterwards. A test first puts a release on the server, with publish(), which signs it as well,
 * or with serve(), which takes a signature the test made itself. It then arranges the install
 * folder and calls run(). Runs within one test share that folder, so the signature one run keeps
 * beside ZUL.exe sets the earliest signing time the next run accepts. In these tests status 0
 * means the run succeeded, 1 that the version could not be fetched, and 2 that a release was
 * refused.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <regex>
#include <vector>

#include "support/cases.h"
#include "support/e2e.h"
#include "support/texts.h"
#include "verify/messages.h"

namespace zul::test {
namespace {

// Matches any number of progress lines, none included, since a fast transfer may print none. One
// such line is "0.500000/1.000000 Kbytes| 80 kbps | ETA: 0:5 s" followed by two tabs and a
// carriage return, which lets the next line overwrite it on a terminal.
const std::regex progress_lines(
    "([0-9]+\\.[0-9]{6}/[0-9]+\\.[0-9]{6} Kbytes\\| [0-9]+ kbps \\| "
    "ETA: [0-9]+:[0-9]+ s\t\t\r)*");

TEST_F(e2e, installs_the_published_release_and_starts_it) {
  publish("120", new_release);
  const auto result = run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  // Announcement, progress lines, closing message, then the new application.
  const std::string ending = started("new");
  ASSERT_EQ(result.out.rfind(announcement, 0), 0u) << result.out;
  // The lengths are unsigned: with an output shorter than both texts together, the subtraction
  // below would wrap to a huge count. Stopping here keeps the cut meaningful.
  ASSERT_GE(result.out.size(), announcement.size() + ending.size());
  ASSERT_TRUE(ends_with(result.out, ending));
  const std::string middle = result.out.substr(
      announcement.size(), result.out.size() - announcement.size() - ending.size());
  // regex_match has to consume the whole middle part, so a stray warning between two progress
  // lines fails the test, where a search would miss it.
  EXPECT_TRUE(std::regex_match(middle, progress_lines)) << middle;
  EXPECT_EQ(result.err, "");

  EXPECT_EQ(installed(), new_release);
  struct stat info {};
  ASSERT_EQ(::stat((install + "/ZUL.exe").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. The execute bits matter because
  // the updater starts this file right after installing it.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(read_file(install + "/VERSION.txt"), version_file("120"));
  // The signature is kept byte for byte as published, because later runs check it against the
  // installed file and read its signing time.
  EXPECT_EQ(kept_signature(), read_file(work / "signed.minisig"));
  // Compares the whole folder, so a temporary file left behind fails here too.
  EXPECT_EQ(list_directory(install), updated_folder);
}

// A legacy minisign signature covers the file itself, while the newer kind covers its BLAKE2b
// hash; the updater has to verify both.
TEST_F(e2e, legacy_signatures_are_accepted) {
  publish("121", new_release, legacy::yes);
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(installed(), new_release);
}

TEST_F(e2e, an_older_local_version_copy_is_not_used_when_the_fetch_fails) {
  publish("120", new_release);
  // Set after publish(), which puts a good VERSION.txt on the server. The release and its
  // signature stay available, so an updater that fell back on the local copy would get as far as
  // the announcement and the download.
  server.set("/ZUL/VERSION.txt", {503, "busy"});
  write_file(install + "/VERSION.txt", version_file("120"));
  const auto result = run();
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.out.find(announcement), std::string::npos) << result.out;
  EXPECT_EQ(server.hits(release_path), 0);
  EXPECT_EQ(installed(), old_release);
}

TEST_F(e2e, an_updater_without_a_trusted_key_refuses_every_release) {
  publish("120", new_release);
  // The release is properly signed; the refusal comes from the build, which has no key to check it
  // with. It must come before the download, hence the zero hits below.
  const auto result = run(ZUL_UPDATER_NOKEY);
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find(update_text::no_trusted_key(base_url)), std::string::npos)
      << result.out;
  EXPECT_EQ(server.hits(release_path), 0);
  EXPECT_EQ(installed(), old_release);
}

// An updater that trusts the current key and the next one installs what
// either signs, and the floor set by a release signed with one key holds for
// a release signed with the other.
TEST_F(e2e, a_build_trusting_two_keys_installs_what_either_signs) {
  publish("120", new_release);
  ASSERT_EQ(run(ZUL_UPDATER_TWO_KEYS).status, 0);
  EXPECT_EQ(installed(), new_release);

  const std::string release_121 = release_script("121");
  publish("121", release_121, legacy::no, ZUL_TEST_NEXT_SECRET_KEY);
  const auto by_next = run(ZUL_UPDATER_TWO_KEYS);
  EXPECT_EQ(by_next.status, 0) << by_next.out;
  EXPECT_EQ(installed(), release_121);

  const std::string release_110 = release_script("110");
  // Signed with the current key and dated 86400 seconds, one day, before now, whereas the
  // installed 121 was signed just now with the next key. The refusal shows that signing times are
  // compared across keys.
  serve("110", release_110, sign(release_110, release_comment("110", std::time(nullptr) - 86400)));
  const auto older = run(ZUL_UPDATER_TWO_KEYS);
  EXPECT_EQ(older.status, 2) << older.out;
  EXPECT_NE(older.out.find("antes que la version instalada"), std::string::npos) << older.out;
  EXPECT_EQ(installed(), release_121);

  // A build that trusts only the current key refuses the next key's release.
  write_file(install + "/ZUL.exe", old_release);
  // Announces 121 again, since the server was left offering 110. With the old release put back,
  // the kept signature of 121 no longer matches the installed file and sets no floor, so only the
  // unknown key can cause the refusal.
  publish("121", release_121, legacy::no, ZUL_TEST_NEXT_SECRET_KEY);
  const auto one_key = run();
  EXPECT_EQ(one_key.status, 2) << one_key.out;
  // The key ids are not known here, so the message is built with placeholders and cut before the
  // first one; only the fixed text ahead of it is compared.
  EXPECT_NE(one_key.out.find(text_before(verify_text::untrusted_key("ID", "IDS"), "ID")),
            std::string::npos)
      << one_key.out;
  EXPECT_EQ(installed(), old_release);
}

TEST_F(e2e, without_an_installed_application_a_failure_starts_nothing) {
  ::unlink((install + "/ZUL.exe").c_str());
  server.set("/ZUL/VERSION.txt", {404, "gone"});
  // Other failures still end by starting the installed release. Here there is none, so the run
  // must end with its error alone.
  const auto result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.find("Puedes cerrar"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("HTTP 404"), std::string::npos) << result.out;
}

TEST_F(e2e, a_first_install_needs_no_installed_application) {
  ::unlink((install + "/ZUL.exe").c_str());
  publish("120", new_release);
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(installed(), new_release);
  EXPECT_EQ(server.hits(release_path), 1);
}

// Release numbers are printed with dots between their digits: 120 on the server is 1.2.0 in
// messages.
const std::string already_current = update_text::already_current("1.2.0");

// An installation from before signatures were kept gets the published one.
TEST_F(e2e, the_published_release_already_installed_is_not_downloaded_again) {
  publish("120", new_release);
  write_file(install + "/ZUL.exe", new_release);
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  // The whole output is compared, not searched, so a single progress line would fail it.
  EXPECT_EQ(result.out, announcement + already_current + started("new"));
  // The signature alone is fetched: verifying it against the installed file is enough to tell that
  // the release is already there.
  EXPECT_EQ(server.hits(signature_path), 1);
  EXPECT_EQ(server.hits(release_path), 0);
  EXPECT_EQ(installed(), new_release);
  EXPECT_EQ(kept_signature(), read_file(work / "signed.minisig"));
}

// The same file signed again later: the published, older signature would
// lower the floor.
TEST_F(e2e, an_already_installed_release_keeps_its_newer_kept_signature) {
  // Both signatures fit the same file, but this one is dated 3600 seconds ahead. If the kept one
  // is dated 13:00 and the published one 12:00, swapping them would let in a release signed at
  // 12:30 that is refused now.
  const std::string later = sign(new_release, release_comment("120", std::time(nullptr) + 3600));
  publish("120", new_release);
  write_file(install + "/ZUL.exe", new_release);
  write_file(install + "/ZUL.exe.minisig", later);
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find(already_current), std::string::npos) << result.out;
  EXPECT_EQ(server.hits(release_path), 0);
  EXPECT_EQ(kept_signature(), later);
}

struct claim_case : named_case {
  // Takes the fixture as an argument because the rows are built before any test object exists; the
  // test body calls it with itself.
  std::function<void(e2e&)> setup;   // publishes the release with its signature
  // Each part is searched for on its own, so their order in the output is not checked.
  std::vector<std::string> message;  // parts of the printed reason
};

class e2e_claim : public e2e, public testing::WithParamInterface<claim_case> {};

// A genuine signature that does not name the announced release, or names it
// without a signing time, is refused before any release byte is fetched.
TEST_P(e2e_claim, refuses_a_signature_that_does_not_name_the_release) {
  GetParam().setup(*this);
  const auto result = run();
  EXPECT_EQ(result.status, 2) << result.out;
  for (const std::string& part : GetParam().message) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part << "\n" << result.out;
  }
  // A refusal does not keep the user from the application: the run still ends by starting the
  // installed release.
  EXPECT_TRUE(ends_with(result.out, started("old")));
  EXPECT_EQ(installed(), old_release);
  // Rows announce either 120 or 121. Hit counts cannot be negative, so a sum of zero means neither
  // file was requested.
  EXPECT_EQ(server.hits("/ZUL/120/ZUL.exe") + server.hits("/ZUL/121/ZUL.exe"), 0);
  // No ZUL.exe.minisig may appear: keeping the refused signature would put it beside a release it
  // does not belong to.
  EXPECT_EQ(list_directory(install), "VERSION.txt ZUL.exe updater.log");
}

INSTANTIATE_TEST_SUITE_P(
    cases, e2e_claim,
    testing::Values(
        claim_case{"release_100_served_as_120",
                   [](e2e& t) {
                     // The signature is valid for these very bytes, so checking the file alone
                     // would pass. Only the tag in the signed comment, 100 against the announced
                     // 120, gives the old release away.
                     const std::string release_100 = release_script("100");
                     t.serve("120", release_100, t.sign(release_100, release_comment("100")));
                   },
                   {update_text::signature_of_other_release(base_url + "120/ZUL.exe.minisig",
                                                            "1.0.0", "100", "1.2.0", "120",
                                                            base_url + "VERSION.txt")}},
        claim_case{"signed_as_120_served_as_121",
                   [](e2e& t) {
                     // The opposite case: the file is the real 120, but announced under a higher
                     // number.
                     t.serve("121", t.new_release, t.sign(t.new_release, release_comment("120")));
                   },
                   {update_text::announcement("1.2.1"),
                    update_text::signature_of_other_release(base_url + "121/ZUL.exe.minisig",
                                                            "1.2.0", "120", "1.2.1", "121",
                                                            base_url + "VERSION.txt")}},
        claim_case{"minisign_default_comment_without_tag",
                   [](e2e& t) { t.serve("120", t.new_release, t.sign(t.new_release, "")); },
                   {verify_text::comment_refused("http://127.0.0.1:" +
                                                     std::to_string(ZUL_TEST_PORT) + signature_path,
                                                 verify_text::no_tag)}},
        claim_case{"comment_without_timestamp",
                   [](e2e& t) {
                     // The tag is right, but without a signing time the release could not be
                     // ordered against an installed one.
                     t.serve("120", t.new_release,
                             t.sign(t.new_release, "file:ZUL.exe\ttag:120\thashed"));
                   },
                   {verify_text::no_timestamp}}),
    case_name());

TEST_F(e2e, an_older_release_is_refused_until_its_publisher_signs_it_again) {
  const std::string release_110 = release_script("110");
  const std::int64_t a_day_earlier = std::time(nullptr) - 86400;
  const std::string signed_a_day_earlier = sign(release_110, release_comment("110", a_day_earlier));
  publish("120", new_release);
  // This run sets the floor: it installs 120 and keeps its signature, dated today.
  ASSERT_EQ(run().status, 0);
  const std::string kept_120 = kept_signature();
  ASSERT_NE(kept_120.find("\ttag:120\t"), std::string::npos) << kept_120;

  serve("110", release_110, signed_a_day_earlier);
  const auto refused = run();
  EXPECT_EQ(refused.status, 2) << refused.out;
  // 10 is the length of "timestamp:", so the number starts there; stoull stops at the first
  // character that is not a digit.
  const std::size_t signed_120 = kept_120.find("timestamp:") + 10;
  const std::uint64_t time_120 = std::stoull(kept_120.substr(signed_120));
  EXPECT_NE(refused.out.find(update_text::signed_before_installed(
                "1.1.0", base_url + "110/ZUL.exe", update_text::signing_time(a_day_earlier),
                "1.2.0", update_text::signing_time(time_120))),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find(started("new")), std::string::npos) << refused.out;
  EXPECT_EQ(server.hits("/ZUL/110/ZUL.exe"), 0);
  EXPECT_EQ(installed(), new_release);
  EXPECT_EQ(kept_signature(), kept_120);

  // The publishing script signs the old release anew.
  write_file(work / "ZUL-110.exe", release_110);
  ASSERT_EQ(run_command(shell_quote(ZUL_PUBLISH) + " 110 " + shell_quote(work / "ZUL-110.exe") +
                        " " + shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(work / "site") +
                        " >/dev/null"),
            0);
  const std::string republished = read_file(work / "site/ZUL/110/ZUL.exe.minisig");
  serve("110", read_file(work / "site/ZUL/110/ZUL.exe"), republished);
  const auto installed_again = run();
  // 110 is still the lower number, but its new signature is no older than the kept one of 120.
  // Going back to an earlier release is decided by signing time, not by version.
  EXPECT_EQ(installed_again.status, 0) << installed_again.out;
  EXPECT_EQ(installed(), release_110);
  EXPECT_EQ(kept_signature(), republished);
}

struct kept_case : named_case {
  // What ZUL.exe.minisig holds beside the old release; every signature in
  // it is dated after the published release, so one that counted would
  // refuse the update.
  std::function<std::string(e2e&)> kept;
  // True when the kept signature must count, so that the update is refused with status 2; false
  // when it must be ignored and the update installed.
  bool sets_floor;
};

class e2e_kept : public e2e, public testing::WithParamInterface<kept_case> {};

// Only a kept signature that verifies against the installed ZUL.exe sets a
// floor; any other is replaced by the next release's.
TEST_P(e2e_kept, only_a_kept_signature_of_the_installed_release_sets_a_floor) {
  const std::string kept = GetParam().kept(*this);
  // An empty text stands for no kept file at all, which differs from an empty file.
  if (!kept.empty()) write_file(install + "/ZUL.exe.minisig", kept);
  publish("120", new_release);
  const auto result = run();
  if (GetParam().sets_floor) {
    EXPECT_EQ(result.status, 2) << result.out;
    // 1.3.0 comes from the tag 130 in the kept signature, so the message also shows that this
    // signature was the one read.
    EXPECT_NE(result.out.find("antes que la version instalada 1.3.0"), std::string::npos)
        << result.out;
    EXPECT_EQ(installed(), old_release);
    EXPECT_EQ(kept_signature(), kept);
  } else {
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(installed(), new_release);
    EXPECT_EQ(kept_signature(), read_file(work / "signed.minisig"));
  }
}

// Signs `file` as release 130, dated 86400 seconds ahead, which is later than anything publish()
// signs during the test.
std::string signed_tomorrow(e2e& t, const std::string& file,
                            const std::string& secret_key = ZUL_TEST_SECRET_KEY) {
  return t.sign(file, release_comment("130", std::time(nullptr) + 86400), legacy::no, secret_key);
}

INSTANTIATE_TEST_SUITE_P(
    cases, e2e_kept,
    testing::Values(kept_case{"missing", [](e2e&) { return std::string(); }, false},
                    kept_case{"garbage", [](e2e&) { return random_bytes(300, 9); }, false},
                    kept_case{"damaged",
                              [](e2e& t) {
                                std::string text = signed_tomorrow(t, t.old_release);
                                // A byte of the file signature, on the second line.
                                char& c = text[text.find('\n') + 40];
                                // The index lands on the 40th character of the second line. In
                                // base64 that falls in byte 29, past the 2 bytes of algorithm and
                                // 8 of key id, so the signature still names the right key but no
                                // longer verifies. Swapping A and B changes the character whatever
                                // it was and keeps the base64 valid.
                                c = c == 'A' ? 'B' : 'A';
                                return text;
                              },
                              false},
                    kept_case{"by_another_key",
                              [](e2e& t) {
                                // Right file, wrong key: a signature from a key the updater does
                                // not trust must not block updates.
                                return signed_tomorrow(
                                    t, t.old_release, make_key(t.work.path(), "other").secret_path);
                              },
                              false},
                    kept_case{"of_another_file",
                              [](e2e& t) { return signed_tomorrow(t, release_script("other")); },
                              false},
                    kept_case{"of_the_installed_release",
                              [](e2e& t) { return signed_tomorrow(t, t.old_release); }, true}),
    case_name());

TEST_F(e2e, a_damaged_install_of_the_published_release_is_repaired) {
  publish("120", new_release);
  std::string damaged = new_release;
  // Flips one bit and keeps the length, so only a check of the contents can tell this file from
  // the release.
  damaged[damaged.size() / 2] ^= 0x01;
  write_file(install + "/ZUL.exe", damaged);
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find(already_current), std::string::npos) << result.out;
  EXPECT_EQ(server.hits(release_path), 1);
  EXPECT_EQ(installed(), new_release);
}

TEST_F(e2e, temporary_files_of_a_killed_run_are_removed) {
  publish("120", new_release);
  write_file(install + "/ZUL.exe.a1B2c3.part", "left by a killed run");
  write_file(install + "/VERSION.txt.Zz9yX8.part", "left by a killed run");
  write_file(install + "/ZUL.exe.minisig.q7W8e9.part", "left by a killed run");
  // Shares the "ZUL.exe." prefix with the leftovers but does not end in ".part", so the cleanup
  // has to leave it alone.
  write_file(install + "/ZUL.exe.notes", "not ours");
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(list_directory(install),
            "VERSION.txt ZUL.exe ZUL.exe.minisig ZUL.exe.notes updater.log");
}

TEST_F(e2e, running_instances_are_asked_to_close_and_the_exit_status_is_ours) {
  // The new application exits with 7, and the updater must still return 0: its status reports the
  // update, not the application.
  publish("120", release_script("new") + "exit 7\n");
  // A process whose image name is ZUL.exe, as the running application.
  temp_dir elsewhere;
  // The copy lies outside the install folder, so it can be found by its image name but not by the
  // installed path.
  ASSERT_EQ(run_command("cp /bin/sleep " + shell_quote(elsewhere / "ZUL.exe")), 0);
  // Until execl succeeds the child still runs under the test program's name. The pause after the
  // fork gives it time to become ZUL.exe before the updater looks for it.
  const pid_t running = ::fork();
  if (running == 0) {
    ::execl((elsewhere / "ZUL.exe").c_str(), "ZUL.exe", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(100 * 1000);
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  expect_asked_to_close(running);
}

}  // namespace
}  // namespace zul::test
