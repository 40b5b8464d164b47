// The kinds of patch the updater applies, in the order they are asked.
#pragma once

#include <cstddef>

#include "delta/kind.h"

namespace zul {

// The kind of the patch starting with `head`: the first kind in the list
// that does not say no decides, with yes (`found` is set) or need_more. The
// last kind, zstd, takes whatever the others do not: its decoder refuses
// what is not a zstd frame.
recognition recognise_patch(const unsigned char* head, std::size_t size, const patch_kind*& found);

}  // namespace zul
