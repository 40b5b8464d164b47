/*
 * Tests downloads to a file, to memory and to a staged file, against a local HTTP server that can
 * also misbehave. Most tests set a response on the server, call fetch, which first puts known
 * content at the target, and then check the outcome and the directory. The rule behind them is
 * that a failed download leaves the old file as it was and no temporary file beside it. The
 * fixture's session and server are shared by all requests within one test, so request and
 * connection counts add up across them.
 */
#include "transfer/download.h"
#include "transfer/messages.h"
#include "transfer/staged_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/files.h"
#include "support/server.h"
#include "support/session.h"

namespace zul {
namespace {

using test::behaviour;

// The first number is the largest body accepted, in bytes: 64 MiB here, more than any body these
// tests serve. The test of oversized bodies uses its own bound of 1000.
const transfer_limits limits{64u << 20, 5, 1};
const std::string old_content = "the previous content";

// GoogleTest builds a new fixture for each test, so the session's counts start afresh. Members are
// destroyed in reverse order: the session goes before the server it talks to, and the directory
// goes last.
class download : public testing::Test {
 protected:
  // Downloads `path` from the server over a file that already holds
  // old_content.
  outcome<void> fetch(const std::string& path, const transfer_limits& bounds = limits) {
    // Written again on every call, so each round of a loop starts from the old content and not
    // from the result of the round before.
    test::write_file(target(), old_content);
    return download_to_file(session, server.url(path), "test", target(), {bounds, waits});
  }
  std::string target() const { return dir / "out.bin"; }
  // The listing has to be exactly this one name, so a test that puts other files in the directory
  // cannot use this check.
  void expect_untouched() {
    EXPECT_EQ(test::read_file(target()), old_content);
    EXPECT_EQ(test::list_directory(dir.path()), "out.bin") << "a temporary file was left behind";
  }

  test::temp_dir dir;
  test::test_server server;
  transfer_session session = test::new_session();
  wait_bounds waits;  // no wait shared with other requests
};

TEST_F(download, writes_the_body_byte_for_byte_over_the_old_file) {
  // The largest crosses the points where the written part is sent to disk
  // early, and ends inside a receive buffer.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{5u << 20}, std::size_t{(17u << 20) + 3}}) {
    // Seeding with the size gives each round its own bytes. Size 0 checks that an empty body still
    // replaces the old content instead of counting as nothing to write.
    const std::string body = test::random_bytes(size, static_cast<std::uint32_t>(size));
    server.set("/file", {200, body});
    auto done = fetch("/file");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(test::read_file(target()), body) << size << " bytes";
    EXPECT_EQ(test::list_directory(dir.path()), "out.bin");
  }
}

TEST_F(download, creates_a_missing_file) {
  server.set("/file", {200, "new"});
  // Calls the download directly, because fetch would create the target first.
  auto done = download_to_file(session, server.url("/file"), "test", target(), {limits, waits});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(target()), "new");
}

// A redirect without a Location is an error status like any other.
TEST_F(download, error_statuses_leave_the_file_untouched) {
  for (const int status : {301, 302, 403, 404, 500, 503}) {
    server.set("/file", {status, "error page"});
    auto done = fetch("/file");
    ASSERT_FALSE(done) << status;
    EXPECT_EQ(done.error().cause, cause::http_status);
    EXPECT_EQ(done.error().http_status, status);
    // No redirect was followed, so the address asked for and the one that answered are the same.
    EXPECT_EQ(done.error().message,
              transfer_text::download_failed(server.url("/file"), server.url("/file"),
                                             transfer_text::http_status(status)));
    expect_untouched();
  }
}

// The run log learns the address asked for and the one that answered; each
// redirect is a request of its own, over the same connection.
TEST_F(download, a_redirect_is_followed_and_both_addresses_are_recorded) {
  server.set("/file", {200, "moved body"});
  test::response moved{307, "see /file"};
  // The location is only a path, which has to be resolved against the address that sent it.
  moved.headers = {{"Location", "/file"}};
  server.set("/old", moved);
  std::vector<request_record> records;
  // The listener stays in place for the second fetch below, which is why the number of records is
  // checked before that fetch.
  session.set_listener([&records](const request_record& record) { records.push_back(record); });
  auto done = fetch("/old");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(target()), "moved body");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].url, server.url("/old"));
  EXPECT_EQ(records[0].final_url, server.url("/file"));
  EXPECT_EQ(records[0].redirects, 1);
  EXPECT_EQ(records[0].status, 200);
  // The two counts differ on purpose: one download gives one record with its redirect noted in it,
  // while the session counts both requests.
  EXPECT_EQ(session.counts().requests, 2);
  EXPECT_EQ(session.counts().connections, 1);

  // A failure names both addresses.
  server.set("/file", {404, "gone"});
  done = fetch("/old");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            transfer_text::download_failed(server.url("/old"), server.url("/file"),
                                           transfer_text::http_status(404)));
  EXPECT_EQ(done.error().http_status, 404);
}

TEST_F(download, broken_transfers_leave_the_file_untouched) {
  struct broken {
    behaviour how;
    cause expected;
  };
  for (const broken& row :
       {broken{behaviour::cut_short, cause::network}, broken{behaviour::stall_body, cause::network},
        broken{behaviour::stall_headers, cause::network}}) {
    // The status is 200 in every row, so the failure has to come from the transfer itself and not
    // from the status.
    server.set("/file", {200, test::random_bytes(256 * 1024, 7), row.how});
    auto done = fetch("/file");
    ASSERT_FALSE(done) << static_cast<int>(row.how);
    EXPECT_EQ(done.error().cause, row.expected) << done.error().message;
    expect_untouched();
  }
}

TEST_F(download, refused_connection_is_a_network_failure) {
  std::string url;
  {
    // The server is destroyed at the end of this block, so its address is well formed but nobody
    // answers there.
    test::test_server gone;
    url = gone.url("/file");
  }
  test::write_file(target(), old_content);
  auto done = download_to_file(session, url, "test", target(), {limits, waits});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().cause, cause::network);
  EXPECT_NE(done.error().message.find(transfer_text::cannot_connect), std::string::npos)
      << done.error().message;
  expect_untouched();
}

TEST_F(download, bodies_over_the_limit_are_refused_not_truncated) {
  // With a bound of 1000 bytes, a body of 1001 is refused whichever way the server sends it, and a
  // body of exactly 1000 is accepted at the end.
  const transfer_limits small{1000, 5, 1};
  for (const behaviour how : {behaviour::normal, behaviour::trickle}) {
    server.set("/file", {200, std::string(1001, 'x'), how});
    auto done = fetch("/file", small);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().cause, cause::too_large) << done.error().message;
    expect_untouched();
  }
  server.set("/file", {200, std::string(1000, 'x')});
  EXPECT_TRUE(fetch("/file", small));
}

TEST_F(download, unwritable_places_are_reported) {
  server.set("/file", {200, "body"});
  test::write_file(dir / "plain", "a file, not a directory");
  // Two ways for the parent directory to be unusable: it does not exist, or it is a regular file.
  // Both paths begin with the temporary directory, which is the part looked for in the message.
  for (const std::string& path : {dir / "missing/out.bin", dir / "plain/out.bin"}) {
    auto done = download_to_file(session, server.url("/file"), "test", path, {limits, waits});
    ASSERT_FALSE(done) << path;
    EXPECT_EQ(done.error().cause, cause::file);
    EXPECT_NE(done.error().message.find(dir.path()), std::string::npos) << done.error().message;
  }
}

TEST_F(download, to_memory_returns_the_body_and_refuses_errors) {
  server.set("/sig", {200, "signature text"});
  auto body = download_to_memory(session, server.url("/sig"), "test", {limits, waits});
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "signature text");
  // No response was set for this path.
  EXPECT_FALSE(download_to_memory(session, server.url("/missing"), "test", {limits, waits}));
}

TEST_F(download, observer_sees_every_byte_in_order) {
  const std::string body = test::random_bytes(3u << 20, 3);
  server.set("/file", {200, body});
  std::string seen;
  const auto take = [&](const unsigned char* data, std::size_t size) {
    seen.append(reinterpret_cast<const char*>(data), size);
  };
  const chunk_observer observer{take, {}};
  // The staged file is never put in place here; the test looks only at what the observer was
  // given. Appending the pieces as they come makes the comparison fail on a lost, repeated or
  // misplaced one.
  auto staged = staged_file::create(target());
  ASSERT_TRUE(staged);
  auto done = download_into(session, server.url("/file"), "test", staged->file(), staged->path(),
                            {limits, waits}, progress::off, observer);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(seen, body);
}

TEST_F(download, dropped_staged_file_leaves_nothing) {
  test::write_file(target(), old_content);
  {
    auto staged = staged_file::create(target());
    ASSERT_TRUE(staged);
    // Leaves unfinished content behind, so the end of the block has to discard a file that was
    // already written to. The check comes after the block because the file is removed when its
    // owner is destroyed.
    std::fputs("partial", staged->file());
  }
  expect_untouched();
}

}  // namespace
}  // namespace zul
