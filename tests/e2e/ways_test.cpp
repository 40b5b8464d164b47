// The ways a release travels, end to end with the real updater: a patch from
// the installed release, the compressed release, the release itself; each
// failure moving on to the next way, and the server layouts scripts/publish
// writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "delta/messages.h"
#include "support/cases.h"
#include "support/e2e.h"
#include "support/patches.h"
#include "verify/messages.h"

namespace zul::test {
namespace {

std::string patch_path(const std::string& base) {
  return test::patch_path("120", base);
}

class ways : public e2e {
 public:
  // Releases padded with a comment of random letters, which compress
  // badly, so that a patch is far smaller than the compressed release.
  ways() {
    write_file(install + "/ZUL.exe", old_big);
    publish("120", new_big);
  }

  const std::string padding = random_letters(200 * 1024, 11);
  const std::string old_big = old_release + "# " + padding + "\n";
  const std::string new_big = new_release + "# " + padding + "\n";
  const std::string installed_patch = patch_path(old_big);

  // The standard ending of a run that installed the new release and said
  // nothing about the ways that did not work; `folder` is what it leaves.
  void expect_quiet_success(const run_output& result, const std::string& folder = updated_folder) {
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(ends_with(result.out, started("new")));
    EXPECT_EQ(result.out.find("No se pudo"), std::string::npos) << result.out;
    EXPECT_EQ(installed(), new_big);
    EXPECT_EQ(list_directory(install), folder);
  }
};

TEST_F(ways, a_patch_from_the_installed_release_is_all_that_is_fetched) {
  // Either kind under the one name: told apart by their first bytes.
  for (const bool bsdiff : {false, true}) {
    SCOPED_TRACE(bsdiff ? "bsdiff" : "zstd");
    write_file(install + "/ZUL.exe", old_big);
    const std::string patch =
        bsdiff ? bsdiff_patch(old_big, new_big) : zstd_frame(new_big, old_big);
    server.set(installed_patch, {200, patch});
    server.set(compressed_path, {200, zstd_frame(new_big)});
    const int patch_hits = server.hits(installed_patch);
    expect_quiet_success(run());
    EXPECT_EQ(server.hits(installed_patch), patch_hits + 1);
    EXPECT_EQ(server.hits(compressed_path), 0);
    EXPECT_EQ(server.hits(release_path), 0);
  }
}

struct fallback : named_case {
  std::function<void(ways&)> setup;
  std::string fetched;  // the path the release finally came from
};

class ways_fallback : public ways, public testing::WithParamInterface<fallback> {};

// Every failed way moves on quietly; the release comes from the next one.
TEST_P(ways_fallback, moves_on_to_the_next_way) {
  GetParam().setup(*this);
  expect_quiet_success(run());
  EXPECT_EQ(server.hits(GetParam().fetched), 1);
  if (GetParam().fetched == release_path) {
    EXPECT_EQ(server.hits(compressed_path), 1);
  }
}

const auto good_compressed = [](ways& t) {
  t.server.set(compressed_path, {200, zstd_frame(t.new_big)});
};

// A malformed bsdiff patch served under the installed release's patch name,
// beside a good compressed release.
fallback bad_bsdiff(const char* name, std::function<std::string(const ways&)> patch) {
  return {name,
          [patch](ways& t) {
            good_compressed(t);
            t.server.set(t.installed_patch, {200, patch(t)});
          },
          compressed_path};
}

// The steps of a patch that inserts the whole release, each bound checked.
std::string whole_insert(const ways& t, std::int64_t insert, const std::string& extra,
                         std::vector<bsdiff_step> more = {}) {
  std::vector<bsdiff_step> steps{{0, insert, 0}};
  steps.insert(steps.end(), more.begin(), more.end());
  return bsdiff_blocks(steps, "", extra, static_cast<std::int64_t>(t.new_big.size()));
}

INSTANTIATE_TEST_SUITE_P(
    cases, ways_fallback,
    testing::Values(
        fallback{"the_published_layout_of_before", [](ways&) {}, release_path},
        fallback{"no_patch_for_the_installed_release",
                 [](ways& t) {
                   good_compressed(t);
                   const std::string other = t.old_big + "x";
                   t.server.set(patch_path(other), {200, zstd_frame(t.new_big, other)});
                 },
                 compressed_path},
        fallback{"a_corrupt_patch",
                 [](ways& t) {
                   good_compressed(t);
                   t.server.set(t.installed_patch, {200, random_bytes(1000, 12)});
                 },
                 compressed_path},
        fallback{"a_patch_from_another_base_under_the_installed_name",
                 [](ways& t) {
                   good_compressed(t);
                   // A patch reaches back from the end of its base: with
                   // three more bytes there, every match lands off.
                   const std::string other = t.old_big + "abc";
                   t.server.set(t.installed_patch, {200, zstd_frame(t.new_big, other)});
                 },
                 compressed_path},
        fallback{"a_patch_to_a_tampered_release",
                 [](ways& t) {
                   good_compressed(t);
                   t.server.set(t.installed_patch,
                                {200, zstd_frame(t.new_big + "echo evil\n", t.old_big)});
                 },
                 compressed_path},
        fallback{"a_patch_cut_short",
                 [](ways& t) {
                   good_compressed(t);
                   t.server.set(t.installed_patch,
                                {200, zstd_frame(t.new_big, t.old_big), behaviour::cut_short});
                 },
                 compressed_path},
        fallback{"an_empty_patch",
                 [](ways& t) {
                   good_compressed(t);
                   t.server.set(t.installed_patch, {200, ""});
                 },
                 compressed_path},
        fallback{"a_patch_refused_by_the_server",
                 [](ways& t) {
                   good_compressed(t);
                   t.server.set(t.installed_patch, {403, "no"});
                 },
                 compressed_path},
        // The table of malformed bsdiff patches.
        bad_bsdiff("a_bsdiff_patch_cut_short",
                   [](const ways& t) {
                     const std::string patch = bsdiff_patch(t.old_big, t.new_big);
                     return patch.substr(0, patch.size() - 10);
                   }),
        bad_bsdiff("a_bsdiff_patch_reading_past_the_installed_release",
                   [](const ways& t) {
                     const auto size = static_cast<std::int64_t>(t.new_big.size());
                     return bsdiff_blocks(
                         {{0, 0, static_cast<std::int64_t>(t.old_big.size()) - 10}, {size, 0, 0}},
                         std::string(t.new_big.size(), '\0'), "", size);
                   }),
        bad_bsdiff("a_bsdiff_patch_writing_past_its_size",
                   [](const ways& t) {
                     return whole_insert(t, static_cast<std::int64_t>(t.new_big.size()) + 1,
                                         t.new_big + "x");
                   }),
        bad_bsdiff("a_bsdiff_patch_over_the_size_limit",
                   [](const ways& t) {
                     std::string patch =
                         whole_insert(t, static_cast<std::int64_t>(t.new_big.size()), t.new_big);
                     return patch.replace(24, 8, bsdiff_offset(1ll << 40));
                   }),
        bad_bsdiff("a_bsdiff_patch_with_a_negative_length",
                   [](const ways& t) { return whole_insert(t, -1, t.new_big); }),
        // It gives the release, then has one more step: refused
        // all the same.
        bad_bsdiff("a_bsdiff_patch_with_bytes_left_over",
                   [](const ways& t) {
                     return whole_insert(t, static_cast<std::int64_t>(t.new_big.size()), t.new_big,
                                         {{0, 0, 0}});
                   }),
        bad_bsdiff("a_bsdiff_patch_with_the_wrong_magic",
                   [](const ways& t) {
                     return "BSDIFF41" + bsdiff_patch(t.old_big, t.new_big).substr(8);
                   }),
        bad_bsdiff("a_bsdiff_patch_to_a_tampered_release",
                   [](const ways& t) {
                     return bsdiff_patch(t.old_big, t.new_big + "echo evil\n");
                   }),
        fallback{"a_corrupt_patch_and_compressed_release",
                 [](ways& t) {
                   t.server.set(t.installed_patch, {200, random_bytes(1000, 12)});
                   std::string damaged = zstd_frame(t.new_big);
                   damaged.resize(damaged.size() - 3);
                   t.server.set(compressed_path, {200, damaged});
                 },
                 release_path}),
    case_name());

// A compressed copy is decoded while it arrives: a run cut off keeps its
// bytes, and the next run feeds them to the decoder before the rest, or
// starts the decoder over when the copy on the server has changed.
TEST_F(ways, a_kept_compressed_copy_is_decoded_whole_on_the_next_run) {
  const std::string first = zstd_frame(new_big);
  const std::string republished = zstd_frame(new_big, "", 20);
  ASSERT_NE(first, republished);
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "republished" : "unchanged");
    write_file(install + "/ZUL.exe", old_big);
    // Without the raw release the cut run cannot finish another way.
    server.set(release_path, {404, "no"});
    response cut_off{200, first};
    cut_off.etag = "\"first\"";
    cut_off.cuts = std::vector<std::size_t>(10, first.size() / 2);
    server.set(compressed_path, cut_off);
    ASSERT_EQ(run().status, 1);
    ASSERT_NE(kept_transfer_names(install).find(".zstd.partial"), std::string::npos);

    response next{200, changed ? republished : first};
    next.etag = changed ? "\"republished\"" : "\"first\"";
    server.set(compressed_path, next);
    expect_quiet_success(run());
    EXPECT_EQ(server.served(compressed_path),
              changed ? republished.size() : first.size() - first.size() / 2);
  }
}

TEST_F(ways, when_every_way_fails_the_message_says_what_happened_to_each) {
  server.set(installed_patch, {200, random_bytes(1000, 12)});
  server.set(compressed_path, {200, zstd_frame(new_big + "echo evil\n")});
  server.set(release_path, {200, new_big + "echo evil\n"});
  const auto result = run();
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_EQ(installed(), old_big);
  EXPECT_EQ(list_directory(install), "VERSION.txt ZUL.exe updater.log");
  // The release's own refusal first, then the earlier ways in order.
  const auto raw = result.out.find(
      verify_text::signature_refused(server.url(release_path), verify_text::file_not_signed) + ".");
  const auto before = result.out.find(" Antes: ");
  const auto patch = result.out.find(installed_patch.substr(1) + ": " + delta_text::invalid_zstd);
  const auto compressed = result.out.find(
      verify_text::signature_refused(server.url(compressed_path), verify_text::file_not_signed));
  ASSERT_NE(raw, std::string::npos) << result.out;
  ASSERT_NE(patch, std::string::npos) << result.out;
  ASSERT_NE(compressed, std::string::npos) << result.out;
  EXPECT_LT(raw, before);
  EXPECT_LT(before, patch);
  EXPECT_LT(patch, compressed);
}

TEST_F(ways, a_first_install_asks_for_no_patch) {
  ::unlink((install + "/ZUL.exe").c_str());
  good_compressed(*this);
  expect_quiet_success(run());
  EXPECT_EQ(server.hits(compressed_path), 1);
  EXPECT_EQ(server.hits(release_path), 0);
}

// scripts/publish and the updater agree on names and formats: the layout it
// writes, served as it is, updates the installed release with its patch.
TEST_F(ways, the_layout_scripts_publish_writes_is_patched_from) {
  write_file(work / "old.exe", old_big);
  write_file(work / "other.exe", random_bytes(50 * 1024, 13));
  write_file(work / "new.exe", new_big);
  ASSERT_EQ(
      run_command(shell_quote(ZUL_PUBLISH) + " 120 " + shell_quote(work / "new.exe") + " " +
                  shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(work / "server") +
                  " --from " + shell_quote(work / "old.exe") + " --from " +
                  shell_quote(work / "other.exe") + " 2>" + shell_quote(work / "publish.err")),
      0)
      << read_file(work / "publish.err");
  // The unrelated file gives no patch smaller than the compressed release.
  EXPECT_NE(read_file(work / "publish.err").find("other.exe"), std::string::npos);
  EXPECT_EQ(list_directory(work / "server/ZUL/120"), "ZUL.exe ZUL.exe.minisig ZUL.exe.zst patches");
  EXPECT_EQ(list_directory(work / "server/ZUL/120/patches"), b2sum(old_big) + ".zst");

  for (const auto& path : {std::string("/ZUL/VERSION.txt"), release_path, release_path + ".minisig",
                           compressed_path, installed_patch}) {
    server.set(path, {200, read_file(work / "server" + path)});
  }
  expect_quiet_success(run(), updated_folder_signed);
  EXPECT_EQ(server.hits(installed_patch), 1);
  EXPECT_EQ(server.hits(compressed_path), 0);
  EXPECT_EQ(server.hits(release_path), 0);

  // Without a patch for it, another installed release gets the compressed one.
  write_file(install + "/ZUL.exe", old_release);
  expect_quiet_success(run(), updated_folder_signed);
  EXPECT_EQ(server.hits(compressed_path), 1);
  EXPECT_EQ(server.hits(release_path), 0);
}

struct layout : named_case {
  std::function<void(ways&)> setup;
  int requests;  // the version file, the signature, then the ways tried
};

class one_connection : public ways, public testing::WithParamInterface<layout> {};

// Missing files (404) and the ways after them keep the connection: a run
// opens one, whatever it fetches.
TEST_P(one_connection, every_request_of_a_run_shares_one_connection) {
  GetParam().setup(*this);
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(installed(), new_big);
  EXPECT_EQ(server.requests(), GetParam().requests);
  EXPECT_EQ(server.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    runs, one_connection,
    testing::Values(layout{"already_current",
                           [](ways& t) { write_file(t.install + "/ZUL.exe", t.new_big); }, 2},
                    layout{
                        "patched",
                        [](ways& t) {
                          t.server.set(t.installed_patch, {200, zstd_frame(t.new_big, t.old_big)});
                        },
                        3},
                    layout{"compressed", good_compressed, 4},
                    layout{"whole_release_after_two_missing_files", [](ways&) {}, 5}),
    case_name());

// scripts/publish makes both kinds of patch and publishes the smaller under
// the one name; a bsdiff patch it writes is applied.
TEST_F(ways, scripts_publish_writes_the_smaller_kind_of_patch) {
  write_file(work / "old.exe", old_big);
  write_file(work / "new.exe", new_big);
  std::map<std::string, std::string> patches;
  for (const std::string kind : {"zstd", "bsdiff", "smaller"}) {
    const std::string out = work / ("server-" + kind);
    ASSERT_EQ(run_command(shell_quote(ZUL_PUBLISH) + " 120 " + shell_quote(work / "new.exe") + " " +
                          shell_quote(ZUL_TEST_SECRET_KEY) + " " + shell_quote(out) + " --from " +
                          shell_quote(work / "old.exe") + " --patch-kind " + kind + " 2>" +
                          shell_quote(work / "publish.err")),
              0)
        << read_file(work / "publish.err");
    EXPECT_EQ(list_directory(out + "/ZUL/120/patches"), b2sum(old_big) + ".zst") << kind;
    patches[kind] = read_file(out + installed_patch);
  }
  EXPECT_EQ(patches["zstd"].substr(0, 4), "\x28\xB5\x2F\xFD");
  EXPECT_EQ(patches["bsdiff"].substr(0, 8), "BSDIFF40");
  EXPECT_EQ(patches["smaller"], patches["zstd"].size() < patches["bsdiff"].size()
                                    ? patches["zstd"]
                                    : patches["bsdiff"]);

  const std::string server_root = work / "server-bsdiff";
  for (const auto& path : {std::string("/ZUL/VERSION.txt"), release_path, release_path + ".minisig",
                           compressed_path, installed_patch}) {
    server.set(path, {200, read_file(server_root + path)});
  }
  expect_quiet_success(run(), updated_folder_signed);
  EXPECT_EQ(server.hits(installed_patch), 1);
  EXPECT_EQ(server.hits(compressed_path), 0);
}

}  // namespace
}  // namespace zul::test
