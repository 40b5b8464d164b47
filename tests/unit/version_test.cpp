/*
 * Checks how a version file on disk becomes a release tag, a download URL and a display version.
 * Each test that reads a file writes it into its own temporary directory and reads it through one
 * helper, which accepts unsigned files. The result has two levels: the outer outcome tells whether
 * the file could be read, the inner one whether its first line holds a tag.
 */
#include <gtest/gtest.h>

#include "base/messages.h"
#include "support/cases.h"
#include "support/files.h"
#include "update/version/addresses.h"
#include "update/version/version_file.h"

namespace zul {
namespace {

// Ends in a slash because file names and tags are appended to it directly.
const std::string base = "http://updates.example/ZUL/";

// The version file at `path` as a run reads it, with no key to check a
// statement with.
outcome<zul::version_file> read_unsigned(const std::string& path) {
  static const outcome<trusted_keys> no_keys = trusted_keys{};
  return read_version_file(path, base + "VERSION.txt", base,
                           {no_keys, unsigned_version_file::accepted, path + ".time"});
}

// The inherited case name comes first in each braced initialiser, before these four fields.
struct tag_case : test::named_case {
  std::string file;  // content of the version file
  std::string tag;
  // Relative to `base`, with the tag's reserved bytes percent-encoded.
  std::string url;
  std::string shown;
};

// Hides zul::version_file for unqualified uses below. The plain TESTs share the name but not this
// fixture; gtest registers the parameterised ones under tags/version_file, so the two do not
// clash.
class version_file : public testing::TestWithParam<tag_case> {};

TEST_P(version_file, gives_tag_url_and_display_version) {
  test::temp_dir dir;
  test::write_file(dir / "VERSION.txt", GetParam().file);
  auto read = read_unsigned(dir / "VERSION.txt");
  ASSERT_TRUE(read) << read.error().message;
  const auto& release = read->release;
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->tag, GetParam().tag);
  EXPECT_EQ(release->url, base + GetParam().url);
  // Building the URL and the display version from the tag alone must agree with what the reader
  // stored.
  EXPECT_EQ(release_url(base, release->tag), base + GetParam().url);
  EXPECT_EQ(release->shown, GetParam().shown);
  EXPECT_EQ(dotted_version(release->tag), GetParam().shown);
}

// The tag is bytes 4 to 6 of the first line, whatever the first three are: a byte order mark fills
// that prefix exactly. Literals are split after a hex escape because it would swallow the digits
// that follow, and the NUL case needs its explicit length of 6.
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
  // In the last case, taking bytes 4 to 6 without stopping at the line feed would wrongly give
  // "345".
  for (const std::string content : {"", "abc12", "abc12\n120456", "\xEF\xBB\xBF", "\n123456"}) {
    test::temp_dir dir;
    test::write_file(dir / "VERSION.txt", content);
    auto read = read_unsigned(dir / "VERSION.txt");
    // A file without a tag still reads successfully; only the inner outcome fails.
    ASSERT_TRUE(read);
    const auto& tag = read->release;
    ASSERT_FALSE(tag) << "content: " << content;
    EXPECT_EQ(tag.error().cause, cause::version_format);
    EXPECT_NE(tag.error().message.find(dir / "VERSION.txt"), std::string::npos);
  }
}

TEST(version_file, missing_file_is_reported_with_its_path) {
  test::temp_dir dir;
  auto read = read_unsigned(dir / "VERSION.txt");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().cause, cause::file);
  EXPECT_NE(read.error().message.find(dir / "VERSION.txt"), std::string::npos);
  EXPECT_NE(read.error().message.find(base_text::not_found), std::string::npos);
}

TEST(version_file, the_first_line_stops_at_its_line_feed) {
  EXPECT_EQ(first_line(std::string(100, 'x') + "\nrest"), std::string(100, 'x'));
  // The carriage return stays in the line.
  EXPECT_EQ(first_line("abc120\r\n"), "abc120\r");
  EXPECT_EQ(first_line("abc120"), "abc120");
  EXPECT_EQ(first_line(""), "");
}

TEST(version_file, a_copy_longer_than_any_version_file_is_not_read) {
  test::temp_dir dir;
  // The first line is valid, so only the size, 7 + 65536 bytes, can cause the failure.
  test::write_file(dir / "VERSION.txt", "abc120\n" + std::string(64 * 1024, 'x'));
  auto read = read_unsigned(dir / "VERSION.txt");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().cause, cause::file);
  EXPECT_NE(read.error().message.find(dir / "VERSION.txt"), std::string::npos);
}

}  // namespace
}  // namespace zul
