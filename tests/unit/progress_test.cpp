#include "transfer/progress.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include "support/cases.h"
#include "support/files.h"
#include "support/server.h"
#include "support/session.h"
#include "transfer/download.h"

namespace zul {
namespace {

// Time is in seconds and sizes are in bytes, while the line shows units of 1024 bytes: 512 * 1024
// appears as 512.000000.
struct line_case : test::named_case {
  double elapsed;
  double received;
  double total;
  std::string expected;
};

class progress_text : public testing::TestWithParam<line_case> {};

TEST_P(progress_text, matches) {
  EXPECT_EQ(progress_line(GetParam().elapsed, GetParam().received, GetParam().total),
            GetParam().expected);
}

// The rate uses the exact time and drops the fraction: 512 / 2.7 gives 189. The estimate uses
// whole seconds: 2 s for a quarter gives 2 * 4 - 2 = 6, and 0.9 s counts as 0. Values too large
// stop at 2147483647, which as an estimate reads 35791394:7.
INSTANTIATE_TEST_SUITE_P(
    cases, progress_text,
    testing::Values(
        line_case{"quarter_at_2_7_s", 2.7, 512 * 1024, 2048 * 1024,
                  "512.000000/2048.000000 Kbytes| 189 kbps | ETA: 0:6 s\t\t\r"},
        line_case{"first_second", 0.9, 100 * 1024, 1000 * 1024,
                  "100.000000/1000.000000 Kbytes| 111 kbps | ETA: 0:0 s\t\t\r"},
        // 5 s for 1/26 of the file: 5 * 26 - 5 = 125 s left.
        line_case{"minutes_unpadded", 5.5, 1024, 26 * 1024,
                  "1.000000/26.000000 Kbytes| 0 kbps | ETA: 2:5 s\t\t\r"},
        line_case{"nothing_yet", 0, 0, 0, "0.000000/0.000000 Kbytes| 0 kbps | ETA: 0:0 s\t\t\r"},
        line_case{"total_known_nothing_received", 3, 0, 4096,
                  "0.000000/4.000000 Kbytes| 0 kbps | ETA: 0:0 s\t\t\r"},
        line_case{"total_unknown", 2, 4096, 0,
                  "4.000000/0.000000 Kbytes| 2 kbps | ETA: 0:0 s\t\t\r"},
        line_case{"no_elapsed_time", 0, 4096, 8192,
                  "4.000000/8.000000 Kbytes| 0 kbps | ETA: 0:0 s\t\t\r"},
        line_case{"clock_stepped_back", -30, 4096, 8192,
                  "4.000000/8.000000 Kbytes| 0 kbps | ETA: 0:0 s\t\t\r"},
        // 1 byte of 8 TiB after 10 s: the estimate leaves the 32-bit range.
        line_case{"estimate_clamped", 10, 1, 8796093022208.0,
                  "0.000977/8589934592.000000 Kbytes| 0 kbps | ETA: 35791394:7 s\t\t\r"},
        line_case{"rate_clamped", 1e-9, 1073741824.0, 1073741824.0,
                  "1048576.000000/1048576.000000 Kbytes| 2147483647 kbps | ETA: 0:0 s\t\t\r"}),
    test::case_name());

// Captures what a download prints on standard output.
class stdout_capture {
 public:
  explicit stdout_capture(const std::string& path) {
    // Text already buffered belongs to the old output and must leave before the descriptor is
    // switched.
    std::fflush(stdout);
    // Keeps a second descriptor to the original output, the only way back to it after the switch.
    saved_ = ::dup(STDOUT_FILENO);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ::dup2(::fileno(file), STDOUT_FILENO);
    // Closes only the file's first descriptor; standard output keeps its own copy and goes on
    // writing there.
    std::fclose(file);
  }
  ~stdout_capture() { restore(); }
  void restore() {
    // Lets restore run twice: the tests call it early, and the destructor calls it again on every
    // way out.
    if (saved_ < 0) return;
    // Pushes the last captured lines into the file; after the switch they would go to the original
    // output.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

class progress_download : public testing::Test {
 protected:
  test::temp_dir dir;
  test::test_server server;
  transfer_session session = test::new_session();
  wait_bounds waits;  // no wait shared with other requests
  const transfer_limits limits{64u << 20, 5, 5};
};

TEST_F(progress_download, prints_lines_that_end_with_the_full_size) {
  const std::string body = test::random_bytes(3u << 20, 11);
  server.set("/release", {200, body, test::behaviour::trickle});
  stdout_capture capture(dir / "stdout");
  auto done = download_to_file(session, server.url("/release"), "test", dir / "out",
                               {limits, waits}, progress::on);
  capture.restore();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(dir / "out"), body);

  const std::string printed = test::read_file(dir / "stdout");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = printed.find('\r', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(printed.substr(start, end + 1 - start));
  }
  ASSERT_GE(lines.size(), 3u) << printed;
  EXPECT_EQ(printed.back(), '\r') << "text after the last progress line";
  for (const auto& line : lines) {
    EXPECT_EQ(line.substr(line.size() - 3), "\t\t\r");
    EXPECT_NE(line.find(" Kbytes| "), std::string::npos) << line;
  }
  EXPECT_EQ(lines.back().rfind("3072.000000/3072.000000 Kbytes| ", 0), 0u) << lines.back();
}

// The line belongs to a file that is coming: a missing one shows none, not
// even an empty "0.000000/0.000000" line.
TEST_F(progress_download, no_line_for_an_error_status) {
  server.set("/error", {500, std::string(4096, 'e')});
  stdout_capture capture(dir / "stdout");
  auto missing = download_to_file(session, server.url("/missing"), "test", dir / "out",
                                  {limits, waits}, progress::on);
  auto failed = download_to_file(session, server.url("/error"), "test", dir / "out",
                                 {limits, waits}, progress::on);
  capture.restore();
  EXPECT_FALSE(missing);
  EXPECT_FALSE(failed);
  EXPECT_EQ(test::read_file(dir / "stdout"), "");
}

TEST_F(progress_download, silent_when_progress_is_off) {
  server.set("/file", {200, test::random_bytes(1u << 20, 12), test::behaviour::trickle});
  stdout_capture capture(dir / "stdout");
  auto done = download_to_file(session, server.url("/file"), "test", dir / "out", {limits, waits},
                               progress::off);
  capture.restore();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(dir / "stdout"), "");
}

TEST_F(progress_download, every_download_restarts_the_clock) {
  transfer_start = 0;
  server.set("/file", {200, "x"});
  const double before = now_seconds();
  ASSERT_TRUE(download_to_file(session, server.url("/file"), "test", dir / "out", {limits, waits},
                               progress::off));
  EXPECT_GE(transfer_start, before);
  EXPECT_LE(transfer_start, now_seconds());
}

}  // namespace
}  // namespace zul
