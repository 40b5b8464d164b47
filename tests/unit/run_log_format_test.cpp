// The run log's lines and its cap, in-process: quoting, times, credentials
// left out, rotation, and lines of runs at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/log_reader.h"
#include "update/run_log.h"

namespace zul::test {
namespace {

TEST(run_log_line, fields_are_quoted_and_escaped_when_they_need_it) {
  struct row {
    std::string value;
    std::string written;
  } rows[] = {
      {"http://host/ZUL/VERSION.txt", "http://host/ZUL/VERSION.txt"},
      {"", "\"\""},
      {"se corto la conexion", "\"se corto la conexion\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"a\tb\r\n", "\"a\\x09b\\x0D\\x0A\""},
      {"a\xC3\xB1o", "\"a\\xC3\\xB1o\""},
      {"\x7F", "\"\\x7F\""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(log_line(0, 42, "ev", {{"v", r.value}}),
              "1970-01-01T00:00:00.000Z 42 ev v=" + r.written + "\n")
        << r.value;
  }
  EXPECT_EQ(log_line(0, 1, "end", {{"status", 2}, {"seconds", 1.23456}, {"what", "raw"}}),
            "1970-01-01T00:00:00.000Z 1 end status=2 seconds=1.235 what=raw\n");
}

TEST(run_log_line, the_time_is_utc_to_the_millisecond) {
  struct row {
    std::int64_t unix_ms;
    std::string shown;
  } rows[] = {
      {999, "1970-01-01T00:00:00.999Z"},           {951782400000, "2000-02-29T00:00:00.000Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"}, {1798761600001, "2027-01-01T00:00:00.001Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(log_line(r.unix_ms, 7, "start", {}), r.shown + " 7 start\n");
  }
}

TEST(run_log_line, user_names_and_passwords_are_never_written) {
  struct row {
    std::string text;
    std::string scrubbed;
  } rows[] = {
      {"http://user:secret@host:8080/ZUL/", "http://host:8080/ZUL/"},
      {"https://user@host/a@b", "https://host/a@b"},
      {"http://u:p@ss@host?x=1", "http://host?x=1"},
      {"No se pudo conectar con http://a:b@proxy:3128 ni con ftp://c:d@e/f.",
       "No se pudo conectar con http://proxy:3128 ni con ftp://e/f."},
      {"\"http://a:b@h\"", "\"http://h\""},
      {"http://host/path@x", "http://host/path@x"},
      {"mail user@host, no address", "mail user@host, no address"},
  };
  for (const auto& r : rows) EXPECT_EQ(without_credentials(r.text), r.scrubbed) << r.text;
  EXPECT_EQ(
      log_line(0, 1, "request", {{"proxy", "http://me:pw@p:1"}, {"why", "x https://me:pw@h/"}}),
      "1970-01-01T00:00:00.000Z 1 request proxy=http://p:1 why=\"x https://h/\"\n");
}

// Many runs' worth of lines: the log and its older copy stay under the cap,
// and together they end with the newest lines, whole and in order.
TEST(run_log_cap, the_log_is_rotated_before_it_would_pass_the_cap) {
  temp_dir dir;
  const std::string path = dir / "updater.log";
  constexpr std::uint64_t cap = 4096;
  const event_log log(path, cap);
  for (int i = 0; i < 2000; ++i) log.write("request", {{"n", i}, {"url", "http://host/ZUL/x"}});

  const std::string current = read_file(path);
  const std::string older = read_file(path + ".1");
  EXPECT_LE(current.size(), cap);
  EXPECT_LE(older.size(), cap);
  EXPECT_GT(older.size(), cap / 2);
  EXPECT_EQ(list_directory(dir.path()), "updater.log updater.log.1");
  const auto events = parse_log(older + current);
  ASSERT_GT(events.size(), 40u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].fields.at("n"), std::to_string(2000 - events.size() + i));
  }
}

// No value, however long, takes a line past its cap: a long value is cut
// with a marker, and fields past the line's cap are left out and counted.
TEST(run_log_cap, values_and_lines_are_capped) {
  const std::string huge(90000, 'a');
  const std::string line = log_line(0, 1, "request", {{"url", huge}});
  ASSERT_LT(line.size(), log_line_max_bytes);
  const auto events = parse_log(line);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields.at("url"),
            std::string(log_value_max_bytes, 'a') + "...(cortado, 90000 bytes)");

  // Escaped control bytes take four times their room.
  const std::string controls(log_value_max_bytes, '\x1b');
  std::vector<log_field> fields;
  for (const char* name : {"a", "b", "c", "d", "e"}) fields.emplace_back(name, controls);
  const std::string many = log_line(0, 1, "request", fields);
  EXPECT_LE(many.size(), log_line_max_bytes + 16);
  const auto cut = parse_log(many);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].fields.at("a"), controls);
  EXPECT_EQ(cut[0].fields.at("cut"), "4");
}

// Two processes logging long lines at once never split each other's lines.
TEST(run_log_cap, lines_of_runs_at_once_stay_whole) {
  temp_dir dir;
  const std::string path = dir / "updater.log";
  // Longer than a pipe's atomic write, within the line's cap.
  const std::string long_value(log_value_max_bytes, 'v');
  std::vector<pid_t> children;
  for (const char* who : {"a", "b"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const event_log log(path, 64u << 20);
      for (int i = 0; i < 300; ++i) {
        log.write("request", {{"who", who},
                              {"v", long_value},
                              {"w", long_value},
                              {"x", long_value},
                              {"y", long_value},
                              {"z", long_value},
                              {"u", long_value},
                              {"t", long_value}});
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  const auto events = parse_log(read_file(path));
  ASSERT_EQ(events.size(), 600u);
  for (const auto& event : events) {
    EXPECT_EQ(event.fields.at("v"), long_value);
    EXPECT_EQ(event.fields.at("t"), long_value);
  }
}

}  // namespace
}  // namespace zul::test
