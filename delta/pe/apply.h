// The updater's side of PE patches (format.h): the patch is held like a
// bsdiff one, then applied in one go. Applying reads the old program twice
// in order (its digest, its references) and then where the steps say, adds
// the diff to the prediction of the old bytes (prediction.h), and writes the
// new program in order, checking it against the digest the patch names.
// Memory: the patch, a quarter of the old program's size, its relocation and
// function tables (at most 16 MiB each) and three zstd decompressors of at
// most 8 MiB each.
#pragma once

#include <cstdint>

#include "delta/kind.h"

namespace zul {

// Largest PE patch held in memory, as for a bsdiff patch.
inline constexpr std::uint64_t pe_patch_max_bytes = 256u << 20;

// The PE kind. Besides the failures of every kind, a patch over
// pe_patch_max_bytes fails with cause::too_large; a patch that is
// malformed, of another version, made from another old file, or that does
// not give the new file it names, and an old file that is not a readable
// program, with cause::decode, so that another way is tried.
extern const patch_kind pe_patch_kind;

// The PE kind of format version 2 (format.h), told from version 1 by its
// version; the list of kinds asks it first. Its failures are those of
// version 1; an old program over pe_patch_zstd_old_max_bytes is refused.
// Memory: the patch, the old program's size for its prediction and a
// quarter more for its references, and zstd's window of at most 128 MiB.
extern const patch_kind pe_zstd_patch_kind;

// The PE kind whose patches start with `head` (version 1 for any version
// but 2, which it refuses unless it is 1).
const patch_kind& pe_kind_of(const unsigned char* head, std::size_t size);

}  // namespace zul
