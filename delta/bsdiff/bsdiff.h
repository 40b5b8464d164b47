// Patches in bsdiff's classic format ("BSDIFF40", what Debian's bsdiff
// writes): a 32-byte header, then bzip2-compressed control, diff and extra
// blocks; the control block is the list of steps of the difference
// (delta/steps.h), each three signed 8-byte numbers. The patch is held in
// memory, up to a cap, and applied once complete: the old file is read only
// where the steps say and the new one written in order, so its memory does
// not grow with the files (three bzip2 decompressors and a few 64 KiB
// buffers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/kind.h"

namespace zul {

// The first bytes of every bsdiff patch.
inline constexpr char bsdiff_magic[] = "BSDIFF40";
inline constexpr std::size_t bsdiff_magic_size = sizeof bsdiff_magic - 1;

// Largest bsdiff patch held in memory. A patch is worth fetching only when it
// is smaller than the compressed release, so this bounds releases of about a
// gigabyte.
inline constexpr std::uint64_t bsdiff_patch_max_bytes = 256u << 20;

// The bsdiff kind. Besides the failures of every kind, a patch over
// bsdiff_patch_max_bytes fails with cause::too_large; one whose header or
// steps do not hold (blocks outside the patch, a negative length, a step
// reading outside the old file or writing past the announced size, bytes
// left over) with cause::decode, and so does an old file that cannot be
// read, so that another way is tried.
extern const patch_kind bsdiff_patch_kind;

}  // namespace zul
