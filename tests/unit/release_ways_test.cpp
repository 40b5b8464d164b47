// The ways a release may travel, in-process: which ways a run asks for, and
// the decoder that turns a patch back into the release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "delta/messages.h"
#include "delta/zstd/frame.h"
#include "support/files.h"
#include "support/patches.h"
#include "update/ways.h"

namespace zul::test {
namespace {

TEST(release_ways, a_patch_is_asked_for_whatever_the_installed_release_size) {
  file_fingerprint installed;
  installed.size = std::uint64_t{1} << 40;
  const std::string url = "http://127.0.0.1/ZUL/120/ZUL.exe";
  const auto ways = release_ways(url, &installed);
  ASSERT_EQ(ways.size(), 3u);
  EXPECT_EQ(ways[0].kind, way_kind::patch);
  EXPECT_EQ(ways[1].url, url + ".zst");
  EXPECT_EQ(ways[2].url, url);
  EXPECT_EQ(release_ways(url, nullptr).size(), 2u);
}

// An installed release over the zstd patch limit: a bsdiff patch reads the
// little of it that it needs, a zstd one is refused before it is read.
TEST(release_decoder, an_installed_release_over_the_zstd_limit_takes_a_bsdiff_patch_only) {
  temp_dir dir;
  const std::string target = dir / "ZUL.exe";
  const std::string tail = "the end of a large release";
  {
    // Sparse: no disk space for the zeros before the tail.
    file_handle file(std::fopen(target.c_str(), "wb"));
    ASSERT_EQ(::ftruncate(::fileno(file.get()), patch_base_max_bytes), 0);
    ASSERT_EQ(std::fseek(file.get(), 0, SEEK_END), 0);
    std::fputs(tail.c_str(), file.get());
  }
  const release_way way{way_kind::patch, "http://127.0.0.1/ZUL/120/patches/00.zst", "patch"};
  const transfer_limits limits{64u << 20, 5, 5};
  const std::string release = "new " + tail;
  const auto size = static_cast<std::int64_t>(tail.size());
  const std::string bsdiff = bsdiff_blocks({{0, 4, patch_base_max_bytes}, {size, 0, 0}},
                                           std::string(tail.size(), '\0'), "new ", size + 4);
  for (const bool zstd : {false, true}) {
    SCOPED_TRACE(zstd ? "zstd" : "bsdiff");
    auto staged = staged_file::create(target);
    ASSERT_TRUE(staged);
    std::string observed;
    const auto collect = [&](const unsigned char* data, std::size_t size) {
      observed.append(reinterpret_cast<const char*>(data), size);
    };
    release_decoder decoder(way, target, *staged, limits, {collect, {}});
    const std::string patch = zstd ? zstd_frame(release, "x") : bsdiff;
    // Byte by byte: the kind is told from the first few.
    for (const char byte : patch) {
      decoder.input().observe(reinterpret_cast<const unsigned char*>(&byte), 1);
    }
    const auto done = decoder.finish();
    if (zstd) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().cause, cause::decode);
      EXPECT_NE(
          done.error().message.find(delta_text::zstd_base_too_large(target, patch_base_max_bytes)),
          std::string::npos)
          << done.error().message;
    } else {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(observed, release);
      ASSERT_TRUE(staged->finish());
      EXPECT_EQ(read_file(staged->path()), release);
    }
  }
}

}  // namespace
}  // namespace zul::test
