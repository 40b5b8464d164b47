// Compressed releases and patches, made with the real libraries and tools
// or laid out by hand, and the names the server publishes patches under.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "delta/kind.h"

namespace zul::test {

// BLAKE2b-512 of `bytes` in lower-case hex, as b2sum prints it.
std::string b2sum(const std::string& bytes);
// Where release `tag` publishes its patch from the release `base`.
std::string patch_path(const std::string& tag, const std::string& base);

// One zstd frame of `content` with a checksum and no declared size, as a
// stream writes it. With `base` it is a patch from `base` (its window reaches
// back over all of it); `window_log` forces the window the frame asks for.
std::string zstd_frame(const std::string& content, const std::string& base = "",
                       int window_log = 0);
// A patch from `base` to `content` made by Debian's bsdiff tool.
std::string bsdiff_patch(const std::string& base, const std::string& content);

// One step of a bsdiff patch's control block: add the next `add` diff bytes
// to as many old bytes, copy `insert` bytes of the extra block, move `seek`
// bytes in the old file.
struct bsdiff_step {
  std::int64_t add;
  std::int64_t insert;
  std::int64_t seek;
};

// A bsdiff patch laid out by hand: the header announcing `new_size`, then
// the steps, the diff and the extra bytes, each block compressed with bzip2.
// `control_raw`, when set, is the control block's bytes before compression
// instead of the steps.
std::string bsdiff_blocks(const std::vector<bsdiff_step>& steps, const std::string& diff,
                          const std::string& extra, std::int64_t new_size,
                          const std::string* control_raw = nullptr);

// bsdiff's eight-byte encoding of a signed offset.
std::string bsdiff_offset(std::int64_t value);

// A patch applied by a decoder of `kind`, in a fresh temporary folder.
struct applied_patch {
  outcome<void> result;
  std::string output;    // what was written
  std::string observed;  // what the observer saw
};

// Feeds `patch` to a decoder of `kind` in pieces of `piece` bytes, then
// finishes it against `old`; `source` names the patch.
applied_patch apply_patch(const patch_kind& kind, const std::string& source,
                          const std::string& patch, const std::string& old,
                          std::uint64_t max_output = 64u << 20, std::size_t piece = 4096);

}  // namespace zul::test
