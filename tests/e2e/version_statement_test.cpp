// The publisher's signed statement at the end of the version file, against
// real runs: which version files a run believes, what it does with one it
// does not, the expiry warning, the record of the newest statement seen, and
// the request an already-current run saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>

#include "support/cases.h"
#include "support/e2e.h"
#include "support/log_reader.h"
#include "support/patches.h"

namespace zul::test {
namespace {

constexpr std::int64_t day = 24 * 60 * 60;
const std::string nothing_to_do = update_text::nothing_looked_for;
const std::string held = update_text::release_held;
// The start of the warning about an expired version file.
const std::string out_of_date = update_text::version_expired("", "").substr(0, 40);

// The version file's statement as the publishing scripts write it: the
// four lines of a minisign signature of the lines above.
struct statement_maker {
  std::string work;
  std::int64_t now = std::time(nullptr);

  std::string comment(const std::string& release, std::int64_t signed_at,
                      std::int64_t expires) const {
    return "timestamp:" + std::to_string(signed_at) + "\texpires:" + std::to_string(expires) +
           "\tfile:VERSION.txt\trelease:" + b2sum(release);
  }
  // The statement over `lines`.
  std::string over(const std::string& lines, const std::string& comment,
                   const std::string& key = ZUL_TEST_SECRET_KEY) const {
    write_file(work + "/covered", lines);
    return sign_file(work + "/covered", key, legacy::no, comment);
  }
  // `lines` followed by a statement, signed now for 14 days, naming `release`.
  std::string signed_file(const std::string& lines, const std::string& release) const {
    return lines + over(lines, comment(release, now, now + 14 * day));
  }
};

// How a row's run ends.
enum class ends { installed, ignored, held };

// The version file for release 120, made with the maker and the release.
using version_of = std::function<std::string(const statement_maker&, const std::string&)>;

struct statement_row : named_case {
  version_of version;
  ends end;
  std::string record_before;  // "" for none
  bool signed_only;           // run the build that ignores unsigned files
};

enum class build { any, signed_only };

statement_row row(std::string name, version_of version, ends end, std::string record = "",
                  build updater = build::any) {
  return {
      {std::move(name)}, std::move(version), end, std::move(record), updater == build::signed_only};
}

const std::string first = version_file("120");

// Every row publishes release 120 over an installed older one.
const statement_row rows[] = {
    row(
        "no_statement", [](auto&, auto&) { return first; }, ends::installed),
    row(
        "valid", [](auto& m, auto& r) { return m.signed_file(first, r); }, ends::installed),
    row(
        "expired",
        [](auto& m, auto& r) {
          return first + m.over(first, m.comment(r, m.now - 20 * day, m.now - 2 * day));
        },
        ends::installed),
    row(
        "expired_within_the_tolerance",
        [](auto& m, auto& r) {
          return first + m.over(first, m.comment(r, m.now - 20 * day, m.now - 3600));
        },
        ends::installed),
    row(
        "signed_by_an_unknown_key",
        [](auto& m, auto& r) {
          return first + m.over(first, m.comment(r, m.now, m.now + day), ZUL_TEST_NEXT_SECRET_KEY);
        },
        ends::ignored),
    // While the publisher moves to a new key: one statement per key.
    row(
        "one_statement_per_key",
        [](auto& m, auto& r) {
          const std::string comment = m.comment(r, m.now, m.now + day);
          return first + m.over(first, comment, ZUL_TEST_NEXT_SECRET_KEY) + m.over(first, comment);
        },
        ends::installed),
    row(
        "a_line_changed_after_signing",
        [](auto& m, auto& r) {
          const std::string signed_file = m.signed_file(first + "rollout release 0\n", r);
          return first + "rollout release 100\n" + signed_file.substr(first.size() + 18);
        },
        ends::ignored),
    // The publisher gave the release to everyone; the share after the
    // statement is nobody's word.
    row(
        "a_line_added_after_the_statement",
        [](auto& m, auto& r) { return m.signed_file(first, r) + "rollout release 0\n"; },
        ends::installed),
    // A footer that a server or a CDN adds, longer than any signature:
    // the statement is its four lines alone.
    row(
        "a_long_tail_after_the_statement",
        [](auto& m, auto& r) {
          std::string tail;
          while (tail.size() < 20 * 1024) tail += "<!-- pie de pagina del servidor -->\n";
          return m.signed_file(first, r) + tail;
        },
        ends::installed),
    row(
        "the_publishers_share_stands",
        [](auto& m, auto& r) {
          return m.signed_file(first + "rollout release 0\n", r) + "rollout release 100\n";
        },
        ends::held),
    row(
        "statement_truncated",
        [](auto& m, auto& r) {
          const std::string whole = m.signed_file(first, r);
          return whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);
        },
        ends::ignored),
    row(
        "a_release_signature_in_its_place",
        [](auto& m, auto& r) {
          write_file(m.work + "/release", r);
          return first + sign_file(m.work + "/release", ZUL_TEST_SECRET_KEY, legacy::no,
                                   release_comment("120"));
        },
        ends::ignored),
    row(
        "older_than_the_last_seen", [](auto& m, auto& r) { return m.signed_file(first, r); },
        ends::ignored, std::to_string(std::time(nullptr) + 1000) + "\n"),
    row(
        "unsigned_after_a_signed_one", [](auto&, auto&) { return first; }, ends::ignored, "5\n"),
    row(
        "a_damaged_record_is_none", [](auto& m, auto& r) { return m.signed_file(first, r); },
        ends::installed, "99999999999999999999999\n"),
    row(
        "unsigned_where_only_signed_ones_count", [](auto&, auto&) { return first; }, ends::ignored,
        "", build::signed_only),
    row(
        "signed_where_only_signed_ones_count",
        [](auto& m, auto& r) { return m.signed_file(first, r); }, ends::installed, "",
        build::signed_only),
};

class version_statement_e2e : public e2e, public testing::WithParamInterface<statement_row> {
 public:
  std::string record_path() const { return install + "/ZUL.exe.version-time"; }
  std::string record() const { return file_exists(record_path()) ? read_file(record_path()) : ""; }
  // The events of the run log named `event`.
  std::vector<logged> events(const std::string& event) const {
    std::vector<logged> found;
    for (auto& line : parse_log(read_file(install + "/updater.log"))) {
      if (line.event == event) found.push_back(line);
    }
    return found;
  }
  statement_maker maker{work.path()};
};

TEST_P(version_statement_e2e, a_run_believes_only_what_the_publisher_signed) {
  const statement_row& row = GetParam();
  publish("120", new_release);
  const std::string version = row.version(maker, new_release);
  server.set(version_path, {200, version});
  if (!row.record_before.empty()) write_file(record_path(), row.record_before);

  const auto result = run(row.signed_only ? ZUL_UPDATER_SIGNED_ONLY : ZUL_UPDATER);
  EXPECT_EQ(result.status, 0) << result.out;
  const auto ended = events("end");
  ASSERT_EQ(ended.size(), 1u);
  switch (row.end) {
    case ends::installed:
      EXPECT_EQ(installed(), new_release);
      EXPECT_TRUE(ends_with(result.out, started("new")));
      EXPECT_EQ(ended[0].fields.at("outcome"), "installed");
      break;
    case ends::ignored: {
      EXPECT_EQ(installed(), old_release);
      EXPECT_TRUE(ends_with(result.out, nothing_to_do + started("old")));
      EXPECT_EQ(ended[0].fields.at("outcome"), "version_ignored");
      const auto why = events("version_ignored");
      ASSERT_EQ(why.size(), 1u);
      // The console's line is the logged reason, and both name the file.
      EXPECT_EQ(result.out, why[0].fields.at("why") + nothing_to_do + started("old"));
      EXPECT_NE(why[0].fields.at("why").find("/ZUL/VERSION.txt"), std::string::npos);
      EXPECT_EQ(server.hits(signature_path), 0);
      EXPECT_EQ(record(), row.record_before);
      break;
    }
    case ends::held:
      EXPECT_EQ(installed(), old_release);
      EXPECT_EQ(result.out, held + started("old"));
      break;
  }
  const bool warned = result.out.find(out_of_date) != std::string::npos;
  EXPECT_EQ(warned, row.name == "expired") << result.out;
  EXPECT_EQ(events("version_expired").size(), warned ? 1u : 0u);
  if (warned) {
    char expiry[16];
    const std::time_t expired_at = maker.now - 2 * day;
    std::strftime(expiry, sizeof expiry, "%Y-%m-%d", std::gmtime(&expired_at));
    EXPECT_EQ(result.out.rfind(update_text::version_expired(base_url + "VERSION.txt", expiry), 0),
              0u)
        << result.out;
  }
  // A statement the run believed is the newest it has seen.
  const auto believed = events("version_signed");
  if (!believed.empty() && row.end != ends::ignored) {
    EXPECT_EQ(record(), believed[0].fields.at("signed") + "\n");
  } else if (row.end != ends::ignored) {
    EXPECT_EQ(record(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(version_files, version_statement_e2e, testing::ValuesIn(rows),
                         case_name());

class version_requests : public e2e {
 public:
  statement_maker maker{work.path()};
};

// An installation that has release 120, and its signature, already: with a
// statement, the version file alone tells it so.
TEST_F(version_requests, an_already_current_run_needs_one_request_with_a_statement) {
  publish("120", new_release);
  ASSERT_EQ(run().status, 0);
  ASSERT_EQ(installed(), new_release);
  const std::string kept = kept_signature();

  for (const bool with_statement : {false, true}) {
    SCOPED_TRACE(with_statement ? "with a statement" : "without one");
    server.set(version_path, {200, with_statement ? maker.signed_file(first, new_release) : first});
    const int before = server.requests();
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, announcement + update_text::already_current("1.2.0") + started("new"));
    EXPECT_EQ(server.requests() - before, with_statement ? 1 : 2);
    EXPECT_EQ(kept_signature(), kept);
  }

  // A statement that names other bytes than the installed ones leaves the
  // answer to the release's signature.
  server.set(version_path,
             {200, first + maker.over(first, maker.comment("other", maker.now, maker.now + day))});
  const int before = server.requests();
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(server.requests() - before, 2);
  EXPECT_EQ(installed(), new_release);
}

// Without the signature that sets its floor, an installation fetches it
// once, with or without a statement.
TEST_F(version_requests, an_installation_without_its_kept_signature_fetches_it_once) {
  publish("120", new_release);
  server.set(version_path, {200, maker.signed_file(first, new_release)});
  write_file(install + "/ZUL.exe", new_release);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(server.hits(signature_path), 1);
  EXPECT_NE(kept_signature(), "");
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(server.hits(signature_path), 1);
  EXPECT_EQ(server.hits(release_path), 0);
}

}  // namespace
}  // namespace zul::test
