// Kept transfers against a real loopback server: cuts continued with range
// requests within a run and across runs, servers that ignore ranges or whose
// file changed, the bound on retries, and which files are left behind.
#include "transfer/resume.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/files.h"
#include "support/server.h"
#include "support/session.h"
#include "transfer/messages.h"

namespace zul {
namespace {

using test::behaviour;

const transfer_limits limits{64u << 20, 5, 1};
const retry_policy quick{10, 1};
const std::string release_id = "0123456789abcdef";
const std::string etag = "\"v1\"";

// Collects what the observer sees, and how often it was told to start over.
struct seen_bytes {
  std::string bytes;
  int restarts = 0;

  void take(const unsigned char* data, std::size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  }
  void start_over() {
    bytes.clear();
    ++restarts;
  }
  chunk_observer observer() {
    return {chunk_observer::bytes::member<&seen_bytes::take>(*this),
            chunk_observer::start_over::member<&seen_bytes::start_over>(*this)};
  }
};

class resume : public testing::Test {
 protected:
  // One run's worth: opens the kept transfer and completes it.
  outcome<void> fetch(seen_bytes& seen, const retry_policy& retry = quick) {
    auto kept = kept_transfer::open(target(), release_id, "raw");
    if (!kept) return kept.error();
    auto done = kept->complete(session, {server.url("/file"), "test", {limits, waits}}, retry,
                               seen.observer());
    resumed = kept->resumed();
    return done;
  }
  // Serves `content` with the given cuts; the validator is the ETag.
  void serve(const std::string& content, std::vector<std::size_t> cuts = {},
             const std::string& tag = etag) {
    test::response r{200, content};
    r.etag = tag;
    r.cuts = std::move(cuts);
    server.set("/file", r);
  }
  std::string target() const { return dir / "ZUL.exe"; }
  std::string kept_path() const { return target() + "." + release_id + ".raw.partial"; }

  const std::string body = test::random_bytes(400 * 1024, 11);
  test::temp_dir dir;
  test::test_server server;
  transfer_session session = test::new_session();
  wait_bounds waits;  // no wait shared with other requests
  bool resumed = false;
};

TEST_F(resume, cuts_within_a_run_are_continued_where_they_happened) {
  const std::vector<std::vector<std::size_t>> cut_sets = {
      {0}, {1}, {100 * 1024}, {50 * 1024, 51 * 1024, 300 * 1024}, {400 * 1024 - 1}};
  for (const auto& cuts : cut_sets) {
    SCOPED_TRACE(testing::PrintToString(cuts));
    serve(body, cuts);
    const int hits_before = server.hits("/file");
    seen_bytes seen;
    auto done = fetch(seen);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(test::read_file(kept_path()), body);
    EXPECT_EQ(seen.bytes, body);
    EXPECT_EQ(server.served("/file"), body.size()) << "bytes fetched twice";
    EXPECT_EQ(server.hits("/file") - hits_before, static_cast<int>(cuts.size()) + 1);
    if (cuts.back() > 0) {
      EXPECT_EQ(server.last_range("/file"),
                "bytes=" + std::to_string(cuts.back()) + "- If-Range: " + etag);
    }
    auto kept = kept_transfer::open(target(), release_id, "raw");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->commit_to(target()));
    EXPECT_EQ(test::read_file(target()), body);
    EXPECT_EQ(test::list_directory(dir.path()), "ZUL.exe");
  }
}

TEST_F(resume, only_a_strong_validator_allows_continuing) {
  struct validators {
    std::string etag;
    std::string last_modified;
    std::string if_range;  // empty: the cut transfer starts again from zero
  };
  const std::string date = "Tue, 15 Nov 1994 08:12:31 GMT";
  for (const validators& row : {validators{etag, date, etag}, validators{"", date, date},
                                validators{"W/\"weak\"", "", ""}, validators{"", "", ""}}) {
    SCOPED_TRACE(row.etag + " / " + row.last_modified);
    test::response r{200, body};
    r.etag = row.etag;
    r.last_modified = row.last_modified;
    r.cuts = {100 * 1024};
    server.set("/file", r);
    seen_bytes seen;
    auto done = fetch(seen);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(seen.bytes, body);
    EXPECT_EQ(test::read_file(kept_path()), body);
    if (row.if_range.empty()) {
      EXPECT_EQ(server.last_range("/file"), "");
      EXPECT_EQ(server.served("/file"), 100 * 1024 + body.size());
    } else {
      EXPECT_EQ(server.last_range("/file"), "bytes=102400- If-Range: " + row.if_range);
      EXPECT_EQ(server.served("/file"), body.size());
    }
    auto kept = kept_transfer::open(target(), release_id, "raw");
    ASSERT_TRUE(kept);
    kept->discard();
  }
}

TEST_F(resume, a_server_that_ignores_ranges_sends_the_whole_file_again) {
  test::response r{200, body};
  r.etag = etag;
  r.ranges = test::ranges::ignored;
  r.cuts = {100 * 1024};
  server.set("/file", r);
  seen_bytes seen;
  auto done = fetch(seen);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(seen.bytes, body);
  EXPECT_EQ(seen.restarts, 1);
  EXPECT_EQ(test::read_file(kept_path()), body);
  EXPECT_EQ(server.served("/file"), 100 * 1024 + body.size());
}

TEST_F(resume, a_run_that_gives_up_keeps_its_bytes_for_the_next_run) {
  // Every request from the cut on is cut again before its first byte.
  serve(body, std::vector<std::size_t>(10, 100 * 1024));
  seen_bytes first;
  auto failed = fetch(first);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().cause, cause::network);
  // How the message of a transfer given up after five attempts ends.
  EXPECT_NE(failed.error().message.find(transfer_text::after_attempts("", 5)), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(test::read_file(kept_path()), body.substr(0, 100 * 1024));
  EXPECT_EQ(test::read_file(kept_path() + ".validator"),
            std::to_string(body.size()) + "\n" + etag + "\n");

  serve(body);
  seen_bytes second;
  auto done = fetch(second);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(resumed);
  EXPECT_EQ(second.bytes, body) << "the observer sees the held bytes first";
  EXPECT_EQ(server.served("/file"), body.size() - 100 * 1024);
  EXPECT_EQ(test::read_file(kept_path()), body);
}

TEST_F(resume, a_file_changed_on_the_server_comes_again_whole) {
  serve(body, std::vector<std::size_t>(10, 100 * 1024));
  seen_bytes first;
  ASSERT_FALSE(fetch(first));

  const std::string changed = test::random_bytes(300 * 1024, 12);
  serve(changed, {}, "\"v2\"");
  seen_bytes second;
  auto done = fetch(second);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(second.bytes, changed);
  EXPECT_EQ(second.restarts, 1);
  EXPECT_EQ(test::read_file(kept_path()), changed);
  EXPECT_EQ(server.served("/file"), changed.size());
  EXPECT_EQ(test::read_file(kept_path() + ".validator"),
            std::to_string(changed.size()) + "\n\"v2\"\n");
}

TEST_F(resume, held_bytes_that_cannot_be_continued_are_fetched_again) {
  struct held {
    const char* name;
    std::string bytes;
    std::string validator_file;  // "" for none
    int hits;                    // requests the run makes
    std::uint64_t served;
  };
  const std::string tail = std::to_string(body.size()) + "\n" + etag + "\n";
  for (const held& row : {
           // Complete, with its length known: nothing left to ask for.
           held{"complete", body, tail, 0, 0},
           // Complete, length unknown: the server answers 416, then the whole.
           held{"complete_length_unknown", body, "0\n" + etag + "\n", 2, body.size()},
           held{"no_validator", body.substr(0, 1000), "", 1, body.size()},
           held{"damaged_validator", body.substr(0, 1000), "12x\n" + etag + "\n", 1, body.size()},
           held{"longer_than_the_file", body + "extra", tail, 1, body.size()},
       }) {
    SCOPED_TRACE(row.name);
    serve(body);
    const int hits_before = server.hits("/file");
    test::write_file(kept_path(), row.bytes);
    if (!row.validator_file.empty())
      test::write_file(kept_path() + ".validator", row.validator_file);
    seen_bytes seen;
    auto done = fetch(seen);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(seen.bytes, body);
    EXPECT_EQ(test::read_file(kept_path()), body);
    EXPECT_EQ(server.hits("/file") - hits_before, row.hits);
    EXPECT_EQ(server.served("/file"), row.served);
    auto kept = kept_transfer::open(target(), release_id, "raw");
    ASSERT_TRUE(kept);
    kept->discard();
    EXPECT_EQ(test::list_directory(dir.path()), "");
  }
}

TEST_F(resume, a_partial_answer_for_another_range_is_not_appended) {
  const std::string held = body.substr(0, 100 * 1024);
  for (const std::string& range :
       {std::string("bytes 0-409599/409600"), std::string("bytes 102400-102409/409600"),
        std::string("bytes 102400-409599/*"), std::string("bytes 102400-409599/409599"),
        std::string("bytes 102400-409599/409601"), std::string("bytes 102400-409599"),
        std::string("bytes -1-409599/409600"), std::string("bytes 18446744073709551616-1/2"),
        std::string("items 102400-409599/409600"), std::string()}) {
    SCOPED_TRACE(range);
    test::response r{206, body.substr(100 * 1024)};
    r.etag = etag;
    if (!range.empty()) r.headers = {{"Content-Range", range}};
    server.set("/file", r);
    test::write_file(kept_path(), held);
    test::write_file(kept_path() + ".validator", std::to_string(body.size()) + "\n" + etag + "\n");
    seen_bytes seen;
    auto done = fetch(seen, {1, 1});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().cause, cause::network);
    EXPECT_EQ(done.error().message,
              transfer_text::after_attempts(transfer_text::other_part(kept_path()), 5));
    EXPECT_EQ(seen.restarts, 1) << "the held bytes are dropped once";
    EXPECT_EQ(test::list_directory(dir.path()), "") << "nothing useful is kept";
  }
}

TEST_F(resume, retries_are_bounded_by_count_and_by_waiting) {
  struct bound {
    retry_policy retry;
    int attempts;
  };
  // 10 + 20 + 40 + 80 ms fit in one second: four retries, the most allowed.
  for (const bound& row :
       {bound{{10, 1}, 5}, bound{{10, 1, 2}, 3}, bound{{400, 1}, 2}, bound{{10, 0}, 1}}) {
    SCOPED_TRACE(row.attempts);
    server.set("/file", {200, body, behaviour::close_before_headers});
    const int hits_before = server.hits("/file");
    seen_bytes seen;
    auto done = fetch(seen, row.retry);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().cause, cause::network);
    EXPECT_EQ(server.hits("/file") - hits_before, row.attempts);
    EXPECT_EQ(test::list_directory(dir.path()), "") << "nothing arrived, nothing is kept";
  }
}

TEST_F(resume, failures_keep_the_bytes_only_when_more_may_come) {
  // Bytes arrive, then the server answers with an error or too much.
  struct ending {
    const char* name;
    test::response second;
    transfer_limits bounds;
    cause expected;
    bool kept;
  };
  test::response error{500, "error page"};
  test::response longer{200, body + body};
  longer.etag = "\"v2\"";
  for (const ending& row :
       {ending{"server_error", error, limits, cause::http_status, true},
        ending{"too_large", longer, {600 * 1024, 5, 1}, cause::too_large, false}}) {
    SCOPED_TRACE(row.name);
    serve(body, std::vector<std::size_t>(10, 100 * 1024));
    seen_bytes first;
    ASSERT_FALSE(fetch(first, {10, 0}));
    server.set("/file", row.second);
    auto kept = kept_transfer::open(target(), release_id, "raw");
    ASSERT_TRUE(kept);
    seen_bytes second;
    auto done = kept->complete(session, {server.url("/file"), "test", {row.bounds, waits}}, {10, 0},
                               second.observer());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().cause, row.expected) << done.error().message;
    EXPECT_EQ(test::file_exists(kept_path()), row.kept);
    EXPECT_EQ(test::file_exists(kept_path() + ".validator"), row.kept);
    if (row.kept) {
      EXPECT_EQ(test::read_file(kept_path()), body.substr(0, 100 * 1024));
    }
    kept->discard();
  }
}

TEST_F(resume, other_releases_are_removed_and_names_are_checked) {
  const std::vector<std::string> others = {"ZUL.exe.aaaaaaaaaaaaaaaa.raw.partial",
                                           "ZUL.exe.aaaaaaaaaaaaaaaa.raw.partial.validator",
                                           "ZUL.exe.bbbbbbbbbbbbbbbb.patch.partial"};
  const std::vector<std::string> current = {"ZUL.exe." + release_id + ".raw.partial",
                                            "ZUL.exe." + release_id + ".zst.partial.validator"};
  const std::vector<std::string> unrelated = {
      "ZUL.exe",           "ZUL.exe.partialx",        "OTHER.exe.a.raw.partial",
      "ZUL.exe.a.partial", "ZUL.exe.A1.raw.partial",  "ZUL.exe.a1.Raw.partial",
      "ZUL.exe.a1b2.part", "ZUL.exe.a1.raw.validator"};
  for (const auto& names : {others, current, unrelated}) {
    for (const auto& name : names) test::write_file(dir / name, "x");
  }
  remove_other_transfers(target(), release_id);
  for (const auto& name : others) EXPECT_FALSE(test::file_exists(dir / name)) << name;
  for (const auto& name : current) EXPECT_TRUE(test::file_exists(dir / name)) << name;
  for (const auto& name : unrelated) EXPECT_TRUE(test::file_exists(dir / name)) << name;
  remove_other_transfers(target(), "");
  for (const auto& name : current) EXPECT_FALSE(test::file_exists(dir / name)) << name;
  for (const auto& name : unrelated) EXPECT_TRUE(test::file_exists(dir / name)) << name;

  for (const auto& [id, way] : {std::pair<std::string, std::string>{"", "raw"},
                                {"ABC", "raw"},
                                {release_id, ""},
                                {release_id, "../raw"},
                                {release_id, "Raw"}}) {
    auto kept = kept_transfer::open(target(), id, way);
    EXPECT_FALSE(kept) << id << " " << way;
  }
}

// The validator comes from the final response's own headers: an interim or
// redirect response's ETag must not guard the range asked for later.
TEST(response_headers, keep_the_latest_response_only_whatever_the_case) {
  struct row {
    std::vector<std::string> lines;
    std::string validator;
    std::string content_range;
  };
  for (const row& r : std::vector<row>{
           {{"HTTP/1.1 200 OK\r\n", "ETAG:  \"a\" \r\n", "last-modified: Tue\r\n"}, "\"a\"", ""},
           {{"HTTP/1.1 200 OK\r\n", "ETag: W/\"a\"\r\n", "Last-Modified: Tue\r\n"}, "Tue", ""},
           {{"HTTP/1.1 302 Found\r\n", "ETag: \"hop\"\r\n", "HTTP/1.1 206 Partial\r\n",
             "Content-Range:\tbytes 1-2/3\r\n"},
            "",
            "bytes 1-2/3"},
           {{"HTTP/1.1 200 OK\r\n", "ETagged: \"b\"\r\n", "X-ETag: \"c\"\r\n"}, "", ""}}) {
    SCOPED_TRACE(r.lines.back());
    response_headers headers;
    for (const std::string& line : r.lines) headers.take(line.data(), line.size());
    EXPECT_EQ(headers.validator(), r.validator);
    EXPECT_EQ(headers.content_range, r.content_range);
  }
}
}  // namespace
}  // namespace zul
