// The publisher's side of PE patches (format.h): finds both programs'
// references, lines the programs up with their references blanked, learns
// from the lined-up references where each old address went, and writes the
// difference between the new program and the old one as the updater will
// predict it, in either format or both at once. Each alignment runs on
// every processor, and format 2's zstd beside the second. Takes about 9
// times the old file's size in memory at most (both files and a 4-byte
// suffix array entry per old byte while the first alignment runs, zstd's
// tables beside the second; a program is let go once nothing more is taken
// from it), and up to about 100 MiB more for zstd's tables while both
// programs together are under 32 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "delta/pe/image.h"

namespace zul::pe {

// What a patch was made of, for the maker's report.
struct make_report {
  std::uint64_t old_relative = 0, old_absolute = 0;  // references found in the old program
  std::uint64_t votes = 0;                           // lined-up address pairs
  std::uint64_t runs = 0;                            // runs of the address map
  std::uint64_t control = 0, diff = 0, extra = 0;    // compressed frames of the steps
  std::uint64_t body = 0;                            // compressed new program of version 2
  std::uint64_t steps_bytes = 0, zstd_bytes = 0;     // each format's patch, 0 if not made
  std::uint16_t version = 0;                         // the format of the patch returned
};

// Which formats a patch is made in (format.h): the steps (version 1), zstd
// against the prediction (version 2), or both and the smaller kept, the
// steps on a tie. Version 2 is made from an old program of up to
// pe_patch_zstd_old_max_bytes only.
enum class pe_format { steps, zstd, smaller };

// The patch from `old` to `next`, references of the kinds in `kinds` (scan
// flags) normalised; with kinds 0 it is a plain difference in this format.
// Both are taken, and worked on in place.
// Fails with cause::decode when either file is not a program image.h reads,
// or when only version 2 is asked for and the old program is too large.
outcome<std::vector<unsigned char>> make_patch(std::vector<unsigned char> old,
                                               std::vector<unsigned char> next, std::uint8_t kinds,
                                               make_report* report = nullptr,
                                               pe_format format = pe_format::smaller);

}  // namespace zul::pe
