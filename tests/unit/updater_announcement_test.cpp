// The second line of the version file, which announces a newer build of
// the updater itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "update/version/lines.h"

namespace zul::test {
namespace {

TEST(updater_announcement, only_a_second_line_of_updater_and_digits_counts) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::string version_file;
    std::optional<std::uint64_t> build;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "120\nupdater 7\n",
       7},
      {"\xEF\xBB\xBF"
       "120\r\nupdater 7\r\n",
       7},
      {"120\nupdater 7", 7},
      {"120\nupdater 18446744073709551615\nmore\n", most},
      {"120\n", std::nullopt},
      {"120", std::nullopt},
      {"120\n\nupdater 7\n", std::nullopt},
      {"120\nupdater\n", std::nullopt},
      {"120\nupdater \n", std::nullopt},
      {"120\nupdater  7\n", std::nullopt},
      {"120\nupdater 7 \n", std::nullopt},
      {"120\nupdater +7\n", std::nullopt},
      {"120\nupdater -7\n", std::nullopt},
      {"120\nupdater 0x7\n", std::nullopt},
      {"120\nUpdater 7\n", std::nullopt},
      {"120\nupdater 18446744073709551616\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version_file);
    EXPECT_EQ(announced_updater_build(c.version_file), c.build);
  }
}

}  // namespace
}  // namespace zul::test
