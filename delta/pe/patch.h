// Patches between two Windows programs whose references were normalised
// before the difference was taken ("ZULPE" patches). When code grows,
// everything after it moves, and every call, jump and address that points
// across the change gets new bytes: a byte-level difference pays for each.
// Here both sides predict those bytes instead. The patch carries a map from
// the old program's relative addresses to the new one's (a few runs of equal
// shift); the updater reads the old program, finds its references (see
// image.h), and rewrites each to point where the map says its target went.
// The patch is then a bsdiff-style difference from that prediction to the
// new program, in which moved code costs almost nothing.
//
// Layout, little-endian:
//   0   6  "ZULPE" 0x1A, the kind          6   2  format version (1)
//   8   1  scan flags (image.h)            9   7  zero
//   16  8  old size                        24  32 BLAKE2b-256 of the old file
//   56  8  new size                        64  32 BLAKE2b-256 of the new file
//   96  8, 104 8, 112 8  sizes of the control, diff and extra zstd frames
//   120    the three frames, back to back, and nothing after them.
// Control, decompressed: the map (a count, then per run the distance from
// the previous run's first address and its shift, zigzag), then steps until
// the new size is reached: add (bytes of the prediction plus diff bytes),
// insert (bytes of the extra frame), seek (zigzag move in the old file). All
// numbers are LEB128 varints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/chunk_observer.h"
#include "base/file_handle.h"
#include "base/outcome.h"
#include "delta/pe/image.h"

namespace zul {

// The first bytes of every PE patch: the kind, then the format version.
inline constexpr unsigned char pe_patch_kind[] = {'Z', 'U', 'L', 'P', 'E', 0x1A};
inline constexpr std::size_t pe_patch_kind_size = sizeof pe_patch_kind;
inline constexpr std::uint16_t pe_patch_version = 1;
inline constexpr std::size_t pe_patch_header_size = 120;

// Largest PE patch held in memory, as for a bsdiff patch.
inline constexpr std::uint64_t pe_patch_max_bytes = 256u << 20;
// Largest old program a PE patch is applied to: its references take a
// quarter of its size in memory.
inline constexpr std::uint64_t pe_patch_old_max_bytes = 256u << 20;
// Largest window of the patch's zstd frames: 8 MiB each.
inline constexpr int pe_patch_window_log_max = 23;

namespace pe {

// Where the old program's relative addresses went in the new one: sorted
// runs, each the first address it covers and the shift of every address up
// to the next run. Addresses before the first run keep their place.
struct address_map {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // first address, shift

  std::uint32_t operator()(std::uint32_t address) const;
};

// The old program's base relocation table as the new program's linker would
// write it: every entry moved where `map` sends its address, sorted, in
// blocks of one 4 KiB page padded to four bytes; as long as the old table.
struct predicted_table {
  std::uint64_t at = 0;  // where the old table lies in the file
  std::vector<unsigned char> bytes;
};
outcome<predicted_table> predict_relocations(byte_source& file, const image& program,
                                             const address_map& map);

// The old program's x64 function table (.pdata: start, end and unwind data
// of each function, as relative addresses) with every address moved where
// `map` sends it (an end where its last byte goes). Empty without one.
outcome<predicted_table> predict_exceptions(byte_source& file, const image& program,
                                            const address_map& map);

// The tables a program's prediction replaces: relocations and functions.
using predicted_tables = std::vector<predicted_table>;

// Fills `out` with the predicted bytes of the old file's [at, at + size):
// the old bytes, with each reference rewritten to point where `map` sends
// its target, and the tables replaced by `tables`. `raw` holds the
// old file's bytes from `raw_at` on, and must cover [at - 7, at + size + 7)
// where the file has them.
void predict(const image& program, const references& found, const address_map& map,
             const predicted_tables& tables, const unsigned char* raw, std::uint64_t raw_at,
             std::uint64_t at, std::size_t size, unsigned char* out);

}  // namespace pe

// A PE patch held while it arrives, then applied in one go, like a bsdiff
// patch. Applying reads the old program twice in order (its digest, its
// references) and then where the steps say, and writes the new one in order.
// Memory: the patch, a quarter of the old program's size, its relocation
// and function tables (at most 16 MiB each) and three zstd decompressors of at most 8 MiB each. A
// patch over pe_patch_max_bytes or a result over `max_output` fails with cause::too_large; a patch
// that is malformed, of another version, made from another old file, or that does not give the new
// file it names, and an old file that is not a readable program, with cause::decode, so that
// another way is tried; a failed write with cause::file. `source` names the patch in messages (its
// URL).
class pe_patch_decoder {
 public:
  pe_patch_decoder(const std::string& source, std::uint64_t max_output);

  // Holds the next `size` bytes of the patch.
  outcome<void> feed(const unsigned char* data, std::size_t size);

  // Forgets every byte fed so far, for a patch that starts over.
  void restart();

  // Applies the patch held to the file at `old_path`, writing the result to
  // `output` (named `output_path` in messages) from its current position,
  // with every written byte passed to `observer`. On failure the output is
  // incomplete.
  outcome<void> apply(const std::string& old_path, std::FILE* output,
                      const std::string& output_path, chunk_observer observer) const;

 private:
  std::string source_;
  std::uint64_t max_output_;
  std::vector<unsigned char> patch_;
  bool over_cap_ = false;
};

}  // namespace zul
