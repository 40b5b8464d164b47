// The one reader and writer of the small files kept for later runs: what
// it writes it reads back, and every other form, as a damaged or hand-made
// file has it, reads as none.
#include "base/field_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zul {
namespace {

using fields = std::vector<std::string>;

TEST(field_line, what_is_written_is_read_back) {
  struct row {
    fields written;
    char separator;
    std::string line;
  };
  for (const row& r :
       {row{{"7", "00ff", "refused"}, ' ', "7 00ff refused\n"},
        row{{"12", "ab", "0", "3"}, ' ', "12 ab 0 3\n"}, row{{"1765800000"}, ' ', "1765800000\n"},
        // A validator may hold spaces: one field to a line.
        row{{"0", "Tue, 15 Nov 1994 08:12:31 GMT"}, '\n', "0\nTue, 15 Nov 1994 08:12:31 GMT\n"}}) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(field_line(r.written, r.separator), r.line);
    EXPECT_EQ(read_field_line(r.line, r.written.size(), r.separator), r.written);
  }
}

TEST(field_line, any_other_form_reads_as_none) {
  struct row {
    std::string text;
    std::size_t count;
    char separator;
  };
  for (const row& r : {
           row{"", 1, ' '},
           row{"\n", 1, ' '},
           row{"7 00ff refused", 3, ' '},  // cut before its line feed
           row{"7 00ff\n", 3, ' '},
           row{"7 00ff refused x\n", 3, ' '},
           row{"7  00ff refused\n", 3, ' '},
           row{" 7 00ff refused\n", 3, ' '},
           row{"7 00ff refused \n", 3, ' '},
           row{"7\t00ff refused\n", 3, ' '},
           row{"7 00ff refused\n\n", 3, ' '},
           row{"7 00ff refused\nmore\n", 3, ' '},
           row{"7 00ff\nrefused\n", 3, ' '},
           row{"0\n\"v1\"", 2, '\n'},
           row{"0\n\n\"v1\"\n", 2, '\n'},
           row{"0\n\"v1\"\nmore\n", 2, '\n'},
       }) {
    SCOPED_TRACE(testing::PrintToString(r.text));
    const auto read = read_field_line(r.text, r.count, r.separator);
    EXPECT_FALSE(read) << testing::PrintToString(*read);
  }
}

TEST(field_line, decimal_and_hex_fields) {
  for (const auto& [text, value] :
       std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"0", 0},
           {"007", 7},
           {"18446744073709551615", 18446744073709551615u},
           {"18446744073709551616", std::nullopt},
           {"", std::nullopt},
           {"+1", std::nullopt},
           {"-1", std::nullopt},
           {" 1", std::nullopt},
           {"1.5", std::nullopt},
           {"0x1", std::nullopt}}) {
    EXPECT_EQ(decimal_field(text), value) << text;
  }
  EXPECT_TRUE(hex_field("0123456789abcdef"));
  for (const char* bad : {"", "00FF", "0x1", "ab cd", "g"}) EXPECT_FALSE(hex_field(bad)) << bad;
}

}  // namespace
}  // namespace zul
