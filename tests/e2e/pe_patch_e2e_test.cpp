// End to end: a PE patch installed by the real updater, and a bad one
// passed over for the compressed release.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/e2e.h"
#include "support/patches.h"
#include "support/pe_programs.h"

namespace zul::test {
namespace {

class pe_patch_e2e : public e2e, public testing::WithParamInterface<pe::pe_format> {};

TEST_P(pe_patch_e2e, the_updater_installs_a_program_from_a_pe_patch_and_passes_a_bad_one_over) {
  const std::string old = make_program(x86, "old");
  const std::string next =
      make_program(with(x86, [](shape& s) { s.grown_function = 100, s.grown_by = 77; }));
  const std::string patch = make(old, next, pe::scan_all, nullptr, GetParam());
  const std::string patch_at = patch_path("121", old);
  const std::string compressed_at = "/ZUL/121/ZUL.exe.zst";
  publish("121", next);
  server.set(compressed_at, {200, zstd_frame(next)});

  write_file(install + "/ZUL.exe", old);
  server.set(patch_at, {200, patch});
  run_output result = run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(installed() == next);
  EXPECT_EQ(server.hits(patch_at), 1);
  EXPECT_EQ(server.hits(compressed_at), 0);

  // A patch whose result is not the signed release, one cut short, and one
  // of a format version this updater does not know, as an updater of
  // before meets a newer one: the compressed release is fetched, and the
  // signed release installed.
  std::string tampered = patch;
  tampered[70] ^= 1;  // the announced digest of the new file
  std::string unknown = patch;
  unknown[6] = 3;
  for (const std::string& bad : {tampered, patch.substr(0, patch.size() - 3), unknown}) {
    write_file(install + "/ZUL.exe", old);
    std::remove((install + "/ZUL.exe.minisig").c_str());
    server.set(patch_at, {200, bad});
    const int compressed_hits = server.hits(compressed_at);
    result = run();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(installed() == next);
    EXPECT_EQ(server.hits(compressed_at), compressed_hits + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(formats, pe_patch_e2e,
                         testing::Values(pe::pe_format::steps, pe::pe_format::zstd),
                         [](const testing::TestParamInfo<pe::pe_format>& info) {
                           return info.param == pe::pe_format::steps ? "steps" : "zstd";
                         });

}  // namespace
}  // namespace zul::test
