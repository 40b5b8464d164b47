// The decoder of patches and compressed copies, on frames made here with
// libzstd: what decodes, and every way a hostile or damaged frame is refused.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/file_handle.h"
#include "delta/messages.h"
#include "delta/zstd/frame.h"
#include "support/cases.h"
#include "support/files.h"
#include "support/patches.h"

namespace zul::test {
namespace {

// Keeps the bytes that reached the file apart from those the observer was given, so a test can
// compare the two.
struct decoded {
  outcome<void> result;
  std::string output;    // what was written
  std::string observed;  // what the observer saw
};

// Runs decode_into on real files in a temporary directory made for this one call. The base is
// handed over as a pointer and a size into the caller's string, so that string has to live through
// the call; the default base gives a size of 0.
decoded decode(const std::string& input, const decode_limits& limits,
               const std::string& base = "") {
  temp_dir dir;
  write_file(dir / "in", input);
  file_handle in(std::fopen((dir / "in").c_str(), "rb"));
  file_handle out(std::fopen((dir / "out").c_str(), "wb"));
  decoded result{{}, {}, {}};
  const auto collect = [&](const unsigned char* data, std::size_t size) {
    result.observed.append(reinterpret_cast<const char*>(data), size);
  };
  result.result = decode_into(
      in.get(), "http://127.0.0.1/ZUL/120/ZUL.exe.zst", out.get(), dir / "out", limits,
      {reinterpret_cast<const unsigned char*>(base.data()), base.size()}, {collect, {}});
  // Closing the file flushes what stdio still buffers. Read before this, the output could be
  // missing its last bytes.
  out.reset();
  result.output = read_file(dir / "out");
  return result;
}

// The first number caps the result at 64 MiB. The second is a base-two logarithm, so adding one to
// it, as the window cases below do, doubles the window a frame asks for.
const decode_limits compressed{64u << 20, compressed_window_log_max};
const decode_limits patch{64u << 20, patch_window_log_max};

// A release-like file: some randomness, some repetition, several zstd blocks.
const std::string old_release = random_bytes(300 * 1024, 1) + std::string(400 * 1024, 'a');
// The replacement keeps the length and falls inside the random part, so the result is 300 + 400 +
// 10 = 710 KiB, with 5000 + 10240 bytes that the old release does not hold.
std::string new_release() {
  std::string release = old_release;
  release.replace(1000, 5000, random_bytes(5000, 2));
  return release + random_bytes(10 * 1024, 3);
}

TEST(decode, a_compressed_copy_gives_the_release_to_the_file_and_the_observer) {
  const std::string release = new_release();
  const auto result = decode(zstd_frame(release), compressed);
  ASSERT_TRUE(result.result) << result.result.error().message;
  EXPECT_EQ(result.output, release);
  EXPECT_EQ(result.observed, release);
}

TEST(decode, a_patch_gives_the_release_from_its_base) {
  const std::string release = new_release();
  const std::string frame = zstd_frame(release, old_release);
  // The release has 727040 bytes, so the bound is 36352. About 15 KB of new random bytes fit under
  // it, but the 300 KiB of random bytes shared with the base do not: a frame that ignored the base
  // would fail here.
  EXPECT_LT(frame.size(), release.size() / 20) << "the fixture is not a patch";
  const auto result = decode(frame, patch, old_release);
  ASSERT_TRUE(result.result) << result.result.error().message;
  EXPECT_EQ(result.output, release);
  EXPECT_EQ(result.observed, release);
}

// Together with the case one_byte_over_the_limit this fixes the bound as inclusive.
TEST(decode, a_result_of_exactly_the_limit_is_accepted) {
  const std::string release = new_release();
  const auto result = decode(zstd_frame(release), {release.size(), compressed_window_log_max});
  ASSERT_TRUE(result.result) << result.result.error().message;
  EXPECT_EQ(result.output, release);
}

struct refusal : named_case {
  std::string input;
  decode_limits limits;
  std::string base;
  // The type is qualified because the member takes the same name and hides it inside the struct.
  zul::cause cause;
  std::string message;  // part of the message
};

class decode_refuses : public testing::TestWithParam<refusal> {};

TEST_P(decode_refuses, damaged_or_hostile_frames) {
  const refusal& r = GetParam();
  const auto result = decode(r.input, r.limits, r.base);
  // Stops the test when the frame was accepted, since the lines after it read the error.
  ASSERT_FALSE(result.result);
  EXPECT_EQ(result.result.error().cause, r.cause);
  EXPECT_NE(result.result.error().message.find(r.message), std::string::npos)
      << result.result.error().message;
  EXPECT_NE(result.result.error().message.find("ZUL.exe.zst"), std::string::npos);
  // Whatever was written before the refusal was also observed: the digest
  // of a refused result never skips bytes.
  EXPECT_EQ(result.output, result.observed);
}

std::vector<refusal> refusals() {
  const std::string release = new_release();
  const std::string frame = zstd_frame(release);
  const std::string patch_frame = zstd_frame(release, old_release);
  // Flipping one bit leaves the length as it was, so the damage cannot be mistaken for a truncated
  // frame.
  std::string flipped = frame;
  flipped[flipped.size() / 2] ^= 0x10;
  // A base of the right length with one wrong bit. Its offset, 716800 / 3 = 238933, is in the
  // random part that the new release keeps, which the patch has to take from the base.
  std::string other_base = old_release;
  other_base[old_release.size() / 3] ^= 0x01;
  // 9 MiB of zeros compress to a tiny frame, so the 8 MiB limit has to be applied to what comes
  // out, not to the size of the input.
  const std::string zeros(9u << 20, '\0');
  return {
      {"empty", "", compressed, "", cause::decode, delta_text::truncated},
      {"not_zstd", random_bytes(4096, 7), compressed, "", cause::decode, delta_text::invalid_zstd},
      {"truncated", frame.substr(0, frame.size() / 2), compressed, "", cause::decode,
       delta_text::truncated},
      {"last_byte_missing", frame.substr(0, frame.size() - 1), compressed, "", cause::decode,
       delta_text::truncated},
      {"a_flipped_bit", flipped, compressed, "", cause::decode, delta_text::invalid_zstd},
      {"bytes_after_the_frame", frame + "x", compressed, "", cause::decode,
       delta_text::data_after_the_end},
      {"a_second_frame", frame + zstd_frame("x"), compressed, "", cause::decode,
       delta_text::data_after_the_end},
      {"a_patch_without_its_base", patch_frame, patch, "", cause::decode, delta_text::invalid_zstd},
      {"a_patch_from_another_base", patch_frame, patch, other_base, cause::decode,
       delta_text::invalid_zstd},
      {"a_patch_from_a_longer_base", zstd_frame(release, old_release + "abc"), patch, old_release,
       cause::decode, delta_text::invalid_zstd},
      {"a_compressed_window_over_its_bound", zstd_frame(release, "", compressed_window_log_max + 1),
       compressed, "", cause::decode, delta_text::window_too_large(8388608)},
      {"a_patch_window_over_its_bound", zstd_frame(release, "", patch_window_log_max + 1), patch,
       "", cause::decode, delta_text::window_too_large(134217728)},
      {"a_result_over_the_limit",
       zstd_frame(zeros),
       {8u << 20, compressed_window_log_max},
       "",
       cause::too_large,
       delta_text::result_too_large(8388608)},
      {"one_byte_over_the_limit",
       frame,
       {release.size() - 1, compressed_window_log_max},
       "",
       cause::too_large,
       delta_text::result_too_large(release.size() - 1)},
  };
}

INSTANTIATE_TEST_SUITE_P(cases, decode_refuses, testing::ValuesIn(refusals()), case_name());

}  // namespace
}  // namespace zul::test
