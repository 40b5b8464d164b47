// The share lines of the version file, and the installation number kept
// beside the application.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/files.h"
#include "update/rollout.h"
#include "update/version/lines.h"

namespace zul::test {
namespace {

TEST(rollout_share, lines_after_the_first_give_the_share_of_each_kind) {
  const struct {
    std::string version_file;
    int release;
    int updater;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "120\n",
       100, 100},
      {"\xEF\xBB\xBF"
       "120\nrollout release 20\n",
       20, 100},
      {"\xEF\xBB\xBF"
       "120\nupdater 7\nrollout release 0\nrollout updater 50\n",
       0, 50},
      {"120\r\nupdater 7\r\nrollout updater 5\r\nrollout release 100\r\n", 100, 5},
      {"120\nrollout release 20\nrollout release 30\n", 20, 100},
      // Anything but "rollout", the word and 0-100 is no share.
      {"120\nrollout release 101\n", 100, 100},
      {"120\nrollout release -1\n", 100, 100},
      {"120\nrollout release 2O\n", 100, 100},
      {"120\nrollout release\n", 100, 100},
      {"120\nrollout  release 20\n", 100, 100},
      {"120\nrollout release 20 \n", 100, 100},
      {"120\nRollout release 20\n", 100, 100},
      {"120\nrollout application 20\n", 100, 100},
      {"120\nrollout release 0020\n", 100, 100},
      // The first line is the tag, never a share.
      {"rollout release 20\n", 100, 100},
      {"", 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version_file);
    EXPECT_EQ(rollout_share(c.version_file, rollout_of::release), c.release);
    EXPECT_EQ(rollout_share(c.version_file, rollout_of::updater), c.updater);
  }
}

TEST(installation_number, is_kept_and_made_again_when_damaged) {
  temp_dir dir;
  const std::string path = dir / "ZUL.exe.rollout";
  const auto well_formed = [&path]() {
    const std::string text = read_file(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    const int number = std::stoi(text);
    EXPECT_EQ(std::to_string(number) + "\n", text);
    EXPECT_GE(number, 0);
    EXPECT_LT(number, 100);
  };
  const int made = installation_number(path);
  well_formed();
  EXPECT_EQ(read_file(path), std::to_string(made) + "\n");
  EXPECT_EQ(installation_number(path), made);
  write_file(path, "0\n");
  EXPECT_EQ(installation_number(path), 0);
  write_file(path, "99\n");
  EXPECT_EQ(installation_number(path), 99);

  std::set<int> seen;
  for (const char* damaged :
       {"", "\n", "abc\n", "100\n", "07\n", "42", "42\n\n", "-1\n", " 4\n", "4 \n", "4\r\n"}) {
    SCOPED_TRACE(damaged);
    write_file(path, damaged);
    const int number = installation_number(path);
    well_formed();
    EXPECT_EQ(installation_number(path), number);
    seen.insert(number);
  }
  // Drawn, not fixed: eleven draws from 100 numbers are not all alike.
  EXPECT_GT(seen.size(), 1u);
  EXPECT_EQ(list_directory(dir.path()), "ZUL.exe.rollout");
}

}  // namespace
}  // namespace zul::test
