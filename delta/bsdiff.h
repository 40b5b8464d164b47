// Patches in bsdiff's classic format ("BSDIFF40", what Debian's bsdiff
// writes): a 32-byte header, then bzip2-compressed control, diff and extra
// blocks. The control block is a list of (add, insert, seek) steps: add the
// next diff bytes to as many bytes of the old file, copy bytes from the extra
// block, move in the old file. Applying one reads the old file only where the
// steps say and writes the new one in order, so its memory does not grow
// with the files; the patch itself is held in memory, up to a cap. The patch
// comes from the network and is trusted for nothing: every step is checked
// against the old file, the announced size, the output cap and the patch's
// own blocks before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/chunk_observer.h"
#include "base/outcome.h"

namespace zul {

// The first bytes of every bsdiff patch; a zstd patch starts otherwise.
inline constexpr char bsdiff_magic[] = "BSDIFF40";
inline constexpr std::size_t bsdiff_magic_size = sizeof bsdiff_magic - 1;

// Largest bsdiff patch held in memory. A patch is worth fetching only when it
// is smaller than the compressed release, so this bounds releases of about a
// gigabyte.
inline constexpr std::uint64_t bsdiff_patch_max_bytes = 256u << 20;

// A bsdiff patch held while it arrives, then applied in one go. A patch over
// bsdiff_patch_max_bytes, or whose result would exceed `max_output`, fails
// with cause::too_large; a malformed one (truncated, damaged blocks, a step
// reaching outside the old file or past the announced size, a negative
// length, bytes left over) with cause::decode; an old file that cannot be
// read also with cause::decode, so that another way is tried; a failed write
// with cause::file. `source` names the patch in messages (its URL).
class bsdiff_decoder {
 public:
  bsdiff_decoder(const std::string& source, std::uint64_t max_output);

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
  // In pieces of a fixed size, so that growing never copies what is held.
  std::vector<std::unique_ptr<unsigned char[]>> pieces_;
  std::uint64_t size_ = 0;
  bool over_cap_ = false;
};

}  // namespace zul
