// The bsdiff patch decoder, on patches made by Debian's bsdiff tool and on
// hostile ones laid out by hand: what applies, and every way a malformed
// patch is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "base/file_handle.h"
#include "delta/bsdiff/bsdiff.h"
#include "delta/messages.h"
#include "support/cases.h"
#include "support/files.h"
#include "support/patches.h"

namespace zul::test {
namespace {

// The origin handed to the decoder along with the patch bytes; the refusal cases expect to find it
// in the error message.
const std::string source = "http://127.0.0.1/ZUL/120/patches/00.zst";

// Feeds `patch` in pieces of `piece` bytes, then applies it to `old`.
applied_patch apply(const std::string& patch, const std::string& old,
                    std::uint64_t max_output = 64u << 20, std::size_t piece = 4096) {
  // Unless a test says otherwise, the result may take 64 MiB and the patch arrives 4096 bytes at a
  // time.
  return apply_patch(bsdiff_patch_kind, source, patch, old, max_output, piece);
}

// A release-like file and its next version: a changed stretch, a stretch
// shifted by an insertion, some new bytes at the end.
const std::string old_release =
    random_bytes(300 * 1024, 1) + std::string(200 * 1024, 'a') + random_bytes(100 * 1024, 4);
// Works on 600 KiB: 300 random, 200 of the letter a, 100 random. The replacement keeps the length,
// the 22 inserted bytes fall within the run of a, and the loop flips the low bit of 106 bytes
// ahead of them. With 10 KiB appended, the result is 614400 + 22 + 10240 = 624662 bytes. The seeds
// are fixed, so each call returns the same release, and tests may call it separately.
std::string new_release() {
  std::string release = old_release;
  release.replace(1000, 5000, random_bytes(5000, 2));
  release.insert(400 * 1024, "inserted in the middle");
  for (std::size_t i = 350 * 1024; i < 360 * 1024; i += 97) release[i] ^= 0x01;
  return release + random_bytes(10 * 1024, 3);
}

struct real_pair : named_case {
  std::string old;
  std::string release;
};

class bsdiff_applies : public testing::TestWithParam<real_pair> {};

// Checking the magic first shows that the tool wrote the format this decoder reads. The release
// must then come out twice: in the output file and in what was observed while it was written.
TEST_P(bsdiff_applies, a_patch_made_by_the_tool) {
  const real_pair& pair = GetParam();
  const std::string patch = bsdiff_patch(pair.old, pair.release);
  ASSERT_EQ(patch.substr(0, 8), "BSDIFF40");
  const auto result = apply(patch, pair.old);
  ASSERT_TRUE(result.result) << result.result.error().message;
  EXPECT_EQ(result.output, pair.release);
  EXPECT_EQ(result.observed, pair.release);
}

// The shorter release is the last 400 KiB of the old one, so its matching bytes lie 200 KiB
// further on in the old file. The unrelated one shares no content, which leaves the patch to carry
// practically all of it. GoogleTest takes the test's suffix from case_name(), so names within a
// suite must be unique.
INSTANTIATE_TEST_SUITE_P(
    cases, bsdiff_applies,
    testing::Values(real_pair{"next_release", old_release, new_release()},
                    real_pair{"shorter_release", old_release, old_release.substr(200 * 1024)},
                    real_pair{"the_same_release", old_release, old_release},
                    real_pair{"unrelated_release", old_release, random_bytes(200 * 1024, 9)}),
    case_name());

TEST(bsdiff, a_patch_of_a_few_percent_applies_whatever_the_pieces_it_arrives_in) {
  const std::string release = new_release();
  const std::string patch = bsdiff_patch(old_release, release);
  // The bound is 624662 / 20 = 31233 bytes. The 5000 replaced and 10240 appended random bytes
  // hardly compress, so about half of that is used before the rest of the patch is counted.
  EXPECT_LT(patch.size(), release.size() / 20) << "the fixture is not a patch";
  // At one byte a feed, even the 32-byte header is spread over 32 calls; the last size delivers
  // the whole patch in one.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, patch.size()}) {
    const auto result = apply(patch, old_release, 64u << 20, piece);
    ASSERT_TRUE(result.result) << result.result.error().message;
    EXPECT_EQ(result.output, release) << piece;
  }
}

TEST(bsdiff, a_patch_held_in_several_pieces_applies) {
  // Random bytes do not compress: a patch over the 1 MiB pieces it is held
  // in, with an extra block that straddles them.
  const std::string fresh = random_bytes(3u << 20, 5);
  const std::int64_t size = fresh.size() + 100;
  // A single step: add 100 zero diff bytes to the start of the old file, which copies them
  // unchanged, then insert all 3 MiB of fresh bytes.
  const std::string patch = bsdiff_blocks({{100, static_cast<std::int64_t>(fresh.size()), 0}},
                                          std::string(100, '\0'), fresh, size);
  // Over 2 MiB means at least three of the 1 MiB pieces. Feeding 100,000 bytes at a time also
  // keeps the feeds from lining up with their edges, as 1048576 is no multiple of 100000.
  ASSERT_GT(patch.size(), 2u << 20);
  const auto result = apply(patch, old_release, 64u << 20, 100 * 1000);
  ASSERT_TRUE(result.result) << result.result.error().message;
  EXPECT_EQ(result.output, old_release.substr(0, 100) + fresh);
}

TEST(bsdiff, a_result_of_exactly_the_limit_is_accepted_one_byte_less_is_not) {
  const std::string release = new_release();
  const std::string patch = bsdiff_patch(old_release, release);
  EXPECT_TRUE(apply(patch, old_release, release.size()).result);
  // The limit is inclusive. One byte under the size, the refusal must come before anything is
  // written, hence the empty output below.
  const auto over = apply(patch, old_release, release.size() - 1);
  ASSERT_FALSE(over.result);
  EXPECT_EQ(over.result.error().cause, cause::too_large);
  EXPECT_EQ(over.output, "");
}

// A decoder of `patch_io` for the tests that drive one by hand.
struct bsdiff_run {
  // The order of the members matters: the output file is opened inside the directory, io points at
  // both, and the decoder is made from io. Destruction runs the other way, so the file is closed
  // before the directory is deleted.
  temp_dir dir;
  file_handle out{std::fopen((dir / "out").c_str(), "wb")};
  patch_io io{source, dir / "old", out.get(), dir / "out", {}, 64u << 20};
  std::unique_ptr<patch_decoder> decoder = std::move(*bsdiff_patch_kind.create(io));

  outcome<void> feed(const std::string& bytes) {
    return decoder->feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
};

TEST(bsdiff, a_restart_forgets_what_was_fed) {
  bsdiff_run run;
  write_file(run.dir / "old", old_release);
  const std::string release = new_release();
  // Random bytes are accepted here because feed does not judge the format. Were they still held
  // after the restart, they would stand in front of the real patch and finish would fail.
  ASSERT_TRUE(run.feed(random_bytes(5000, 6)));
  ASSERT_TRUE(run.decoder->restart());
  ASSERT_TRUE(run.feed(bsdiff_patch(old_release, release)));
  const auto result = run.decoder->finish();
  // Closing the file flushes what stdio still buffers; read before that, the output could lack its
  // end.
  run.out.reset();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(run.dir / "out"), release);
}

TEST(bsdiff, a_patch_over_the_cap_is_refused_while_it_arrives) {
  bsdiff_run run;
  const std::string piece(1u << 20, 'x');
  outcome<void> fed;
  std::uint64_t held = 0;
  // held also counts the refused piece, so ending at the cap plus 1 MiB means that exactly the cap
  // was accepted and the next piece was not. The second condition ends the loop even if the
  // decoder never refuses.
  while (fed && held <= bsdiff_patch_max_bytes) {
    fed = run.feed(piece);
    held += piece.size();
  }
  ASSERT_FALSE(fed);
  EXPECT_EQ(held, bsdiff_patch_max_bytes + piece.size());
  EXPECT_EQ(fed.error().cause, cause::too_large);
  EXPECT_NE(fed.error().message.find(delta_text::patch_too_large(bsdiff_patch_max_bytes)),
            std::string::npos);
}

TEST(bsdiff, an_installed_release_that_cannot_be_read_is_a_decode_failure) {
  bsdiff_run run;
  // Set after the decoder was made, so the test relies on the decoder reading this very io and not
  // a copy. The patch itself is valid, which leaves the missing file as the only reason to fail.
  run.io.old_path = run.dir / "missing";
  ASSERT_TRUE(run.feed(bsdiff_patch(old_release, new_release())));
  const auto result = run.decoder->finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().cause, cause::decode);
  EXPECT_NE(result.error().message.find(run.dir / "missing"), std::string::npos);
}

// A patch announcing 64 MiB whose steps write a byte each and step back
// over it: its work would grow with the announced size, not with the patch.
// It holds 200,000 such steps; the progress rule refuses it after some
// 70,000, before its steps run out.
TEST(bsdiff, steps_that_make_no_progress_are_refused_early) {
  constexpr std::int64_t announced = 64 << 20;
  constexpr std::size_t held = 200000;
  const std::vector<bsdiff_step> steps(held, {1, 0, -1});
  const auto result =
      apply(bsdiff_blocks(steps, std::string(held, '\0'), "", announced), old_release, announced);
  ASSERT_FALSE(result.result);
  EXPECT_NE(result.result.error().message.find(delta_text::too_many_steps), std::string::npos)
      << result.result.error().message;
  EXPECT_LT(result.output.size(), 128u << 10);
}

// The bound on a patch's work, on patches of the shapes real ones have and
// of the shapes hostile ones take. Every step adds `per_step` old bytes (its
// diff bytes zero), then moves on: to the bytes after them, or anywhere in
// the old file, as the steps of recompiled code do (measured on real
// programs: 61 to 700 bytes a step, a third to two thirds of the steps
// seeking more than 256 KiB away).
struct bound_case : named_case {
  std::uint64_t old_size;  // over 256 MiB: too large to hold in memory
  std::int64_t per_step;
  bool jumping;
  bool applies;
};

class bsdiff_bound : public testing::TestWithParam<bound_case> {};

TEST_P(bsdiff_bound, genuine_shapes_apply_and_hostile_ones_are_refused_early) {
  const bound_case& c = GetParam();
  constexpr std::uint64_t output = 16u << 20;
  // The old file: random bytes, then zeros up to its size (a sparse file).
  const std::string start = random_bytes(4u << 20, 21);
  const auto old_byte = [&start](std::uint64_t at) { return at < start.size() ? start[at] : '\0'; };
  std::vector<bsdiff_step> steps;
  std::string expected;
  expected.reserve(output);
  std::int64_t at = 0;
  std::uint64_t state = 1;
  const std::uint64_t count = output / c.per_step;
  for (std::uint64_t i = 0; i < count; ++i) {
    for (std::int64_t k = 0; k < c.per_step; ++k) expected.push_back(old_byte(at + k));
    std::int64_t next = at + c.per_step;
    if (c.jumping) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      next = static_cast<std::int64_t>((state >> 16) % (c.old_size - c.per_step));
    }
    steps.push_back({c.per_step, 0, next - (at + c.per_step)});
    at = next;
  }
  const std::string patch =
      bsdiff_blocks(steps, std::string(count * c.per_step, '\0'), "", count * c.per_step);

  bsdiff_run run;
  write_file(run.dir / "old", start);
  std::filesystem::resize_file(run.dir / "old", c.old_size);
  ASSERT_TRUE(run.feed(patch));
  const auto result = run.decoder->finish();
  run.out.reset();
  const std::string written = read_file(run.dir / "out");
  if (c.applies) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(written == expected);
  } else {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(delta_text::too_many_steps), std::string::npos)
        << result.error().message;
    // Refused within the first few MiB, long before its steps run out.
    EXPECT_LT(written.size(), 4u << 20);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, bsdiff_bound,
    testing::Values(
        // 275,000 steps, nearly every one seeking far away.
        bound_case{"recompiled_code_jumping_about_the_old_file", 4u << 20, 61, true, true},
        bound_case{"steps_of_32_bytes_jumping_about", 4u << 20, 32, true, true},
        bound_case{"steps_of_16_bytes", 4u << 20, 16, false, false},
        bound_case{"a_large_old_file_read_in_order", 300u << 20, 1024, false, true},
        // Each step misses the blocks kept in memory: a read of the disk.
        bound_case{"a_large_old_file_read_at_random", 300u << 20, 1024, true, false}),
    case_name());

struct refusal : named_case {
  std::string patch;
  // The type is qualified because the member of the same name would otherwise hide it within the
  // struct.
  zul::cause cause;
  std::string message;  // part of the message
};

class bsdiff_refuses : public testing::TestWithParam<refusal> {};

TEST_P(bsdiff_refuses, malformed_or_hostile_patches) {
  const refusal& r = GetParam();
  const auto result = apply(r.patch, old_release);
  ASSERT_FALSE(result.result);
  EXPECT_EQ(result.result.error().cause, r.cause);
  EXPECT_NE(result.result.error().message.find(r.message), std::string::npos)
      << result.result.error().message;
  EXPECT_NE(result.result.error().message.find(source), std::string::npos);
  // Whatever was written before the refusal was also observed.
  EXPECT_EQ(result.output, result.observed);
}

std::vector<refusal> refusals() {
  const std::string release = new_release();
  const std::string patch = bsdiff_patch(old_release, release);
  const std::int64_t old_size = old_release.size();
  std::string flipped = patch;
  // The length stays the same and the middle lies past the header, so the block sizes still fit
  // and only the compressed data is damaged.
  flipped[patch.size() / 2] ^= 0x10;
  std::string other_magic = patch;
  other_magic[7] = '1';
  // A header whose block sizes are set by hand, the rest kept.
  const auto with_header = [&patch](std::int64_t control, std::int64_t diff, std::int64_t size) {
    // The header is 32 bytes: the 8 of the magic and three 8-byte numbers. The blocks after it are
    // kept, so only the numbers can be at fault.
    return "BSDIFF40" + bsdiff_offset(control) + bsdiff_offset(diff) + bsdiff_offset(size) +
           patch.substr(32);
  };
  const std::int64_t control_size = [&patch] {
    std::int64_t size = 0;
    // The size is stored lowest byte first, so the loop goes from byte 14 down to byte 8: 2c 01
    // followed by zeros gives 0x012c = 300. Byte 15 holds the sign and the highest bits, which are
    // zero for a size under 2^56, and is skipped.
    for (int i = 6; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(patch[8 + i]);
    return size;
  }();
  const std::string zeros_100(100, '\0');
  const std::string control_of_one_step = bsdiff_offset(10) + bsdiff_offset(0) + bsdiff_offset(0);
  // One step takes 24 bytes, so these 27 leave three over after the step that completes the
  // 10-byte result.
  const std::string ragged_control = control_of_one_step + "xyz";
  // Seeking this far twice exceeds 64 bits, so the decoder has to catch the overflow before the
  // sum can pass for a valid position.
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  // Steps read {add, insert, seek}, and a seek moves the old position for the next step. Seeking
  // to old_size - 50 and adding 100 thus leaves the last 50 bytes outside the old file. The size
  // cases miss by one: 100 bytes against an announced 99. In the left-over cases, 50 added and 50
  // inserted bytes complete the result of 100, and whatever a block still holds is refused.
  return {
      {"empty", "", cause::decode, delta_text::truncated},
      {"header_cut_short", patch.substr(0, 20), cause::decode, delta_text::truncated},
      {"truncated", patch.substr(0, patch.size() / 2), cause::decode, delta_text::cut_short},
      {"last_byte_missing", patch.substr(0, patch.size() - 1), cause::decode,
       delta_text::block_ends_early(delta_text::extra_block)},
      {"wrong_magic", other_magic, cause::decode, delta_text::not_bsdiff},
      {"a_flipped_bit", flipped, cause::decode, delta_text::block_invalid("bzip2", "")},
      {"bytes_after_the_extra_block", patch + "x", cause::decode,
       delta_text::block_has_more(delta_text::extra_block)},
      {"a_negative_block_size", with_header(-1, 10, release.size()), cause::decode,
       delta_text::negative_size},
      {"a_negative_result_size", with_header(control_size, 10, -5), cause::decode,
       delta_text::negative_size},
      {"blocks_past_the_patch", with_header(control_size, highest, release.size()), cause::decode,
       delta_text::blocks_outside_truncated},
      {"a_result_over_the_output_cap", with_header(control_size, 10, 64ll << 30), cause::too_large,
       delta_text::result_too_large(64u << 20)},
      {"an_add_beyond_the_old_file",
       bsdiff_blocks({{0, 0, old_size + 10}, {100, 0, 0}}, zeros_100, "", 100), cause::decode,
       delta_text::reads_outside("")},
      {"an_add_past_the_old_files_end",
       bsdiff_blocks({{0, 0, old_size - 50}, {100, 0, 0}}, zeros_100, "", 100), cause::decode,
       delta_text::reads_outside("")},
      {"an_add_before_the_old_files_start",
       bsdiff_blocks({{0, 0, -1}, {100, 0, 0}}, zeros_100, "", 100), cause::decode,
       delta_text::reads_outside("")},
      {"a_seek_that_overflows",
       bsdiff_blocks({{0, 0, highest}, {0, 0, highest}, {100, 0, 0}}, zeros_100, "", 100),
       cause::decode, delta_text::reads_outside("")},
      {"an_add_past_the_announced_size", bsdiff_blocks({{100, 0, 0}}, zeros_100, "", 99),
       cause::decode, delta_text::writes_past_size},
      {"an_insert_past_the_announced_size", bsdiff_blocks({{0, 100, 0}}, "", zeros_100, 99),
       cause::decode, delta_text::writes_past_size},
      {"a_negative_add", bsdiff_blocks({{-1, 100, 0}}, "", zeros_100, 100), cause::decode,
       delta_text::negative_length},
      {"a_negative_insert", bsdiff_blocks({{100, -1, 0}}, zeros_100, "", 100), cause::decode,
       delta_text::negative_length},
      {"steps_short_of_the_announced_size", bsdiff_blocks({{50, 0, 0}}, zeros_100, "", 100),
       cause::decode, delta_text::block_ends_early(delta_text::control_block)},
      {"diff_bytes_short_of_a_step", bsdiff_blocks({{100, 0, 0}}, std::string(60, '\0'), "", 100),
       cause::decode, delta_text::block_ends_early(delta_text::diff_block)},
      {"extra_bytes_short_of_a_step", bsdiff_blocks({{0, 100, 0}}, "", std::string(60, 'e'), 100),
       cause::decode, delta_text::block_ends_early(delta_text::extra_block)},
      {"a_step_left_over",
       bsdiff_blocks({{50, 50, 0}, {0, 0, 0}}, std::string(50, '\0'), std::string(50, 'e'), 100),
       cause::decode, delta_text::block_has_more(delta_text::control_block)},
      {"a_ragged_control_block", bsdiff_blocks({}, std::string(10, '\0'), "", 10, &ragged_control),
       cause::decode, delta_text::block_has_more(delta_text::control_block)},
      {"diff_bytes_left_over", bsdiff_blocks({{50, 50, 0}}, zeros_100, std::string(50, 'e'), 100),
       cause::decode, delta_text::block_has_more(delta_text::diff_block)},
      {"extra_bytes_left_over", bsdiff_blocks({{50, 50, 0}}, std::string(50, '\0'), zeros_100, 100),
       cause::decode, delta_text::block_has_more(delta_text::extra_block)},
      {"steps_that_write_nothing",
       bsdiff_blocks(std::vector<bsdiff_step>(100000, {0, 0, 0}), "", "e", 1), cause::decode,
       delta_text::too_many_steps},
  };
}

INSTANTIATE_TEST_SUITE_P(cases, bsdiff_refuses, testing::ValuesIn(refusals()), case_name());

TEST(bsdiff, a_patch_laid_out_by_hand_applies) {
  // The fixture of the refusals is sound: adds, inserts and seeks both ways.
  const std::string old = "0123456789abcdefghij";
  std::string diff(10, '\0');
  diff[0] = 1;  // '0' + 1
  // Step one adds 4 bytes (0123 becomes 1123), inserts XYZ and seeks from 4 to 10. Step two copies
  // abcd and seeks from 14 back to 2. Step three copies 23 and inserts !?, for 4 + 3 + 4 + 2 + 2 =
  // 15 bytes.
  const auto result = apply(bsdiff_blocks({{4, 3, 6}, {4, 0, -12}, {2, 2, 0}}, diff, "XYZ!?", 15),
                            old, 1u << 20, 5);
  ASSERT_TRUE(result.result) << result.result.error().message;
  EXPECT_EQ(result.output, "1123XYZabcd23!?");
}

}  // namespace
}  // namespace zul::test
