#include "update/version.h"

#include <gtest/gtest.h>

#include "base/messages.h"
#include "support/cases.h"
#include "support/files.h"

namespace zul {
namespace {

const std::string base = "http://updates.example/ZUL/";

struct tag_case : test::named_case {
  std::string file;  // content of the version file
  std::string tag;
  std::string url;
  std::string shown;
};

class version_file : public testing::TestWithParam<tag_case> {};

TEST_P(version_file, gives_tag_url_and_display_version) {
  test::temp_dir dir;
  test::write_file(dir / "VERSION.txt", GetParam().file);
  auto line = read_first_line(dir / "VERSION.txt");
  ASSERT_TRUE(line) << line.error().message;
  auto tag = release_tag(*line, dir / "VERSION.txt");
  ASSERT_TRUE(tag) << tag.error().message;
  EXPECT_EQ(*tag, GetParam().tag);
  EXPECT_EQ(release_url(base, *tag), base + GetParam().url);
  EXPECT_EQ(dotted_version(*tag), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    tags, version_file,
    testing::Values(tag_case{"plain", "abc120", "120", "120/ZUL.exe", "1.2.0"},
                    tag_case{"more_text", "abc120 and more", "120", "120/ZUL.exe", "1.2.0"},
                    tag_case{"crlf", "abc120\r\nnext", "120", "120/ZUL.exe", "1.2.0"},
                    tag_case{"letters", "abc1b3\n", "1b3", "1b3/ZUL.exe", "1.b.3"},
                    tag_case{"bom",
                             "\xEF\xBB\xBF"
                             "120\n",
                             "120", "120/ZUL.exe", "1.2.0"},
                    tag_case{"later_lines_ignored", "abc120\nxyz999\n", "120", "120/ZUL.exe",
                             "1.2.0"},
                    tag_case{"unreserved_kept", "abc-._~", "-._", "-._/ZUL.exe", "-..._"},
                    tag_case{"traversal", "abc../", "../", "..%2F/ZUL.exe", "..../"},
                    tag_case{"query_fragment", "abc?x#", "?x#", "%3Fx%23/ZUL.exe", "?.x.#"},
                    tag_case{"percent_space", "abc% 1", "% 1", "%25%201/ZUL.exe", "%. .1"},
                    tag_case{"control_bytes", std::string("abc\x1b\x7f\x01", 6),
                             std::string("\x1b\x7f\x01"), "%1B%7F%01/ZUL.exe", "?.?.?"},
                    tag_case{"high_bytes",
                             "abc\xE9\xFF"
                             "1",
                             "\xE9\xFF"
                             "1",
                             "%E9%FF1/ZUL.exe", "\xE9.\xFF.1"},
                    tag_case{"nul_in_prefix",
                             std::string("\0\0\0"
                                         "120",
                                         6),
                             "120", "120/ZUL.exe", "1.2.0"}),
    test::case_name());

TEST(version_file, short_lines_hold_no_tag) {
  for (const std::string content : {"", "abc12", "abc12\n120456", "\xEF\xBB\xBF", "\n123456"}) {
    test::temp_dir dir;
    test::write_file(dir / "VERSION.txt", content);
    auto line = read_first_line(dir / "VERSION.txt");
    ASSERT_TRUE(line);
    auto tag = release_tag(*line, dir / "VERSION.txt");
    ASSERT_FALSE(tag) << "content: " << content;
    EXPECT_EQ(tag.error().cause, cause::version_format);
    EXPECT_NE(tag.error().message.find(dir / "VERSION.txt"), std::string::npos);
  }
}

TEST(version_file, missing_file_is_reported_with_its_path) {
  test::temp_dir dir;
  auto line = read_first_line(dir / "VERSION.txt");
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().cause, cause::file);
  EXPECT_NE(line.error().message.find(dir / "VERSION.txt"), std::string::npos);
  EXPECT_NE(line.error().message.find(base_text::not_found), std::string::npos);
}

TEST(version_file, reading_stops_at_the_line_and_at_the_cap) {
  test::temp_dir dir;
  test::write_file(dir / "VERSION.txt", std::string(100, 'x') + "\nrest");
  EXPECT_EQ(*read_first_line(dir / "VERSION.txt"), std::string(100, 'x'));
  EXPECT_EQ(*read_first_line(dir / "VERSION.txt", 10), std::string(10, 'x'));
}

}  // namespace
}  // namespace zul
