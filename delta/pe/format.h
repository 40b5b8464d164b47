// The layout of a PE patch, read by the updater and written by pe-diff.
// Little-endian:
//   0   6  "ZULPE" 0x1A, the kind          6   2  format version (1 or 2)
//   8   1  scan flags (image.h)            9   7  zero
//   16  8  old size                        24  32 BLAKE2b-256 of the old file
//   56  8  new size                        64  32 BLAKE2b-256 of the new file
//   96  8, 104 8, 112 8  sizes of three zstd frames
//   120    the frames, back to back, and nothing after them.
// Version 1, the steps: the frames are control, diff and extra. Control,
// decompressed: the address map (address_map.h), then the steps of the
// difference (delta/steps.h) until the new size is reached: add, insert,
// seek (zigzag). All numbers there are LEB128 varints.
// Version 2, zstd against the prediction: the frames are the address map,
// then the new file compressed with the whole predicted old file as zstd's
// prefix, then an empty third one (its size 0). The prefix carries what
// moved with its references rewritten, so zstd finds it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "delta/block_stream.h"

namespace zul {

// The first bytes of every PE patch: the kind, then the format version.
inline constexpr unsigned char pe_patch_magic[] = {'Z', 'U', 'L', 'P', 'E', 0x1A};
inline constexpr std::size_t pe_patch_magic_size = sizeof pe_patch_magic;
inline constexpr std::uint16_t pe_patch_version = 1;
inline constexpr std::uint16_t pe_patch_version_zstd = 2;
inline constexpr std::size_t pe_patch_header_size = 120;

// Largest old program a PE patch is made from or applied to: its references
// take a quarter of its size in memory.
inline constexpr std::uint64_t pe_patch_old_max_bytes = 256u << 20;
// Largest window of the patch's zstd frames: 8 MiB each, but for the body
// of a version 2 patch, which refers back over the predicted old file and
// spans both files: 128 MiB, as for a zstd patch.
inline constexpr int pe_patch_window_log_max = 23;
inline constexpr int pe_patch_body_window_log_max = 27;
// Largest old program a version 2 patch is made from or applied to: the
// prediction of all of it is held in memory beside the window.
inline constexpr std::uint64_t pe_patch_zstd_old_max_bytes = 64u << 20;

namespace pe {

// The fixed part of a PE patch.
struct patch_header {
  std::uint8_t kinds = 0;  // scan flags
  std::uint64_t old_size = 0;
  unsigned char old_digest[32] = {};
  std::uint64_t new_size = 0;
  unsigned char new_digest[32] = {};
  std::uint64_t frames[3] = {};  // compressed sizes of control, diff and extra
};

// Writes `header` as the first pe_patch_header_size bytes of a patch of
// format `version`.
void write_header(const patch_header& header, unsigned char* out,
                  std::uint16_t version = pe_patch_version);

// Reads the first pe_patch_header_size bytes of a patch of format
// `version`. Another kind, another format version or unknown flags fail
// with cause::decode, the message naming `source`.
outcome<patch_header> read_header(const unsigned char* bytes, const std::string& source,
                                  std::uint16_t version = pe_patch_version);

// LEB128 varints, and signed ones zigzag-encoded first.
void put_varint(std::vector<unsigned char>& out, std::uint64_t value);
void put_signed_varint(std::vector<unsigned char>& out, std::int64_t value);
// The next varint of `block`; more than 64 bits fails with cause::decode.
outcome<std::uint64_t> read_varint(block_stream& block);
outcome<std::int64_t> read_signed_varint(block_stream& block);

}  // namespace pe
}  // namespace zul
