// Releases behind redirects, end to end with the real updater: the version
// file, the signature and the release may each be answered with a redirect
// to where the file really is, on this server or another, up to five in a
// row, and never from https down to http. A run whose transfer was cut
// asks the stable address again and continues at the redirect's target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "support/cases.h"
#include "support/e2e.h"
#include "support/texts.h"
#include "support/tls.h"
#include "transfer/messages.h"

namespace zul::test {
namespace {

const std::string moved_path = "/files/ZUL.exe";

class redirects;

struct redirect_row : named_case {
  std::function<void(redirects&)> setup;
  std::string message;  // part of the printed reason; empty: the release is installed
};

response redirect_to(const std::string& location, int status = 302) {
  response answer{status, "moved"};
  answer.headers = {{"Location", location}};
  return answer;
}

class redirects : public e2e, public testing::WithParamInterface<redirect_row> {
 public:
  redirects() { publish("120", new_release); }

  // Moves what `path` serves to `to` on `where`, and answers `path` with
  // `status` and a Location naming it.
  void move(const std::string& path, const std::string& to, int status = 302) {
    move_to(path, server, to, status);
  }
  void move_to(const std::string& path, test_server& where, const std::string& to,
               int status = 302) {
    where.set(to, {200, body_of(path)});
    server.set(path, redirect_to(where.url(to), status));
  }

  // A chain of `hops` redirects from the release to its file.
  void chain(int hops) {
    server.set(moved_path, {200, new_release});
    std::string next = moved_path;
    for (int i = hops - 1; i >= 1; --i) {
      const std::string hop = "/hop/" + std::to_string(i);
      server.set(hop, redirect_to(server.url(next)));
      next = hop;
    }
    server.set(release_path, redirect_to(server.url(next)));
  }

  // An HTTPS server whose authority the updater trusts: the updater runs in
  // a mount namespace of its own in which the authority is libcurl's CA
  // bundle. False (and the test skipped) where that cannot be done.
  bool start_tls() {
    if (::geteuid() != 0 || run_command("command -v unshare openssl curl-config >/dev/null") != 0) {
      skip_reason = "needs root, unshare, openssl and curl-config to trust a test authority";
      return false;
    }
    const tls_files files = make_tls(work.path());
    tls_server = std::make_unique<test_server>(0, files);
    write_file(work / "trusting",
               "#!/bin/sh\nexec unshare --mount --propagation private sh -c "
               "'mount --bind \"$1\" \"$2\" && exec \"$3\"' trusting " +
                   shell_quote(files.ca) + " \"$(curl-config --ca)\" " + shell_quote(ZUL_UPDATER) +
                   "\n");
    updater = work / "trusting";
    return run_command("chmod 755 " + shell_quote(updater)) == 0;
  }

  std::string body_of(const std::string& path) {
    if (path == version_path) return version_file("120");
    if (path == signature_path) return read_file(work / "signed.minisig");
    return new_release;
  }

  std::unique_ptr<test_server> tls_server;
  std::unique_ptr<test_server> other_server;
  std::string updater = ZUL_UPDATER;
  std::string skip_reason;
};

TEST_P(redirects, are_followed_within_their_rules) {
  const redirect_row& r = GetParam();
  r.setup(*this);
  if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
  const auto result = run(updater);
  EXPECT_EQ(result.status, r.message.empty() ? 0 : 1) << result.out;
  EXPECT_NE(result.out.find(r.message.empty() ? closing + " [new started]" : r.message),
            std::string::npos)
      << result.out;
  EXPECT_EQ(installed(), r.message.empty() ? new_release : old_release);
  EXPECT_EQ(result.err, "");
}

std::vector<redirect_row> rows() {
  std::vector<redirect_row> all;
  for (const int status : {301, 302, 303, 307, 308}) {
    all.push_back({"release_" + std::to_string(status),
                   [status](redirects& t) { t.move(release_path, moved_path, status); }, ""});
  }
  all.push_back(
      {"version_file_moved", [](redirects& t) { t.move(version_path, "/files/VERSION.txt"); }, ""});
  all.push_back({"signature_moved",
                 [](redirects& t) { t.move(signature_path, "/files/ZUL.exe.minisig", 307); }, ""});
  all.push_back({"relative_location",
                 [](redirects& t) {
                   t.server.set(moved_path, {200, t.new_release});
                   t.server.set(release_path, redirect_to("../../files/ZUL.exe"));
                 },
                 ""});
  all.push_back({"another_port",
                 [](redirects& t) {
                   t.other_server = std::make_unique<test_server>();
                   t.move_to(release_path, *t.other_server, moved_path);
                 },
                 ""});
  all.push_back({"chain_of_5", [](redirects& t) { t.chain(5); }, ""});
  // The test server's address, and the release's there.
  const std::string server_address = "http://127.0.0.1:" + std::to_string(ZUL_TEST_PORT);
  const std::string release_url = server_address + release_path;
  all.push_back({"chain_of_6", [](redirects& t) { t.chain(6); },
                 transfer_text::download_failed(
                     release_url, server_address + "/hop/5",
                     transfer_text::too_many_redirects(5, server_address + moved_path))});
  all.push_back({"loop",
                 [](redirects& t) {
                   t.server.set(release_path, redirect_to(t.server.url("/loop/a")));
                   t.server.set("/loop/a", redirect_to(t.server.url("/loop/b")));
                   t.server.set("/loop/b", redirect_to(t.server.url("/loop/a")));
                 },
                 transfer_text::download_failed(
                     release_url, server_address + "/loop/a",
                     transfer_text::too_many_redirects(5, server_address + "/loop/b"))});
  all.push_back({"without_location",
                 [](redirects& t) {
                   t.server.set(release_path, {302, "moved"});
                 },
                 "120/ZUL.exe: " + transfer_text::http_status(302)});
  all.push_back(
      {"to_another_scheme",
       [](redirects& t) { t.server.set(release_path, redirect_to("ftp://127.0.0.1/ZUL.exe")); },
       transfer_text::redirect_not_http("ftp://127.0.0.1/ZUL.exe")});
  // Up to https, and on to https; never back down to http.
  all.push_back({"http_to_https_to_https",
                 [](redirects& t) {
                   if (!t.start_tls()) return;
                   t.tls_server->set(moved_path, {200, t.new_release});
                   t.tls_server->set("/secure", redirect_to(t.tls_server->url(moved_path)));
                   t.server.set(release_path, redirect_to(t.tls_server->url("/secure")));
                 },
                 ""});
  all.push_back({"https_to_http_refused",
                 [](redirects& t) {
                   if (!t.start_tls()) return;
                   t.server.set(moved_path, {200, t.new_release});
                   t.tls_server->set("/down", redirect_to(t.server.url(moved_path)));
                   t.server.set(release_path, redirect_to(t.tls_server->url("/down")));
                 },
                 transfer_text::redirect_to_plain(server_address + moved_path)});
  return all;
}

INSTANTIATE_TEST_SUITE_P(table, redirects, testing::ValuesIn(rows()), case_name());

// A run cut off behind a redirect keeps what arrived; the next run asks the
// stable address again, is sent to the same file, and continues it there
// under the validator that file gave.
TEST_F(redirects, a_cut_transfer_behind_a_redirect_is_continued) {
  const std::string release = new_release + "# " + std::string(300 * 1024, 'z') + "\n";
  const std::size_t cut = 100 * 1024;
  publish("120", release);
  response cut_off{200, release};
  cut_off.etag = "\"at-the-cdn\"";
  cut_off.cuts = std::vector<std::size_t>(5, cut);
  server.set(moved_path, cut_off);
  server.set(release_path, redirect_to(server.url(moved_path)));
  const auto first = run();
  ASSERT_EQ(first.status, 1) << first.out;
  const std::string cut_behind_redirect =
      text_before(
          transfer_text::download_failed(server.url(release_path), server.url(moved_path), "WHY"),
          "WHY") +
      transfer_text::cut_short;
  EXPECT_NE(first.out.find(cut_behind_redirect), std::string::npos) << first.out;
  // Every attempt asked the stable address first.
  EXPECT_EQ(server.hits(release_path), 5);
  EXPECT_EQ(server.hits(moved_path), 5);

  response whole{200, release};
  whole.etag = "\"at-the-cdn\"";
  server.set(moved_path, whole);
  const auto second = run();
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(installed(), release);
  EXPECT_EQ(server.hits(release_path), 6);
  EXPECT_EQ(server.last_range(moved_path),
            "bytes=" + std::to_string(cut) + "- If-Range: \"at-the-cdn\"");
  EXPECT_EQ(server.served(moved_path), release.size() - cut);
}

}  // namespace
}  // namespace zul::test
