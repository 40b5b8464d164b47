// zstd patches (`zstd --patch-from`): one zstd frame decoded with the whole
// installed release as its prefix, while it arrives. And the compressed
// release, one zstd frame without a prefix, decoded the same way.
#pragma once

#include <memory>

#include "base/outcome.h"
#include "delta/kind.h"

namespace zul {

// The zstd kind, last in the list: it takes any patch the other kinds do
// not, since its decoder tells a zstd frame from anything else. Creating a
// decoder reads the installed release whole; one over
// patch_base_max_bytes (zstd/frame.h) is refused then, before it is read,
// with cause::decode.
extern const patch_kind zstd_patch_kind;

// A decoder of the compressed release (io.old_path unused): a window of at
// most 2^compressed_window_log_max bytes.
outcome<std::unique_ptr<patch_decoder>> create_compressed_decoder(const patch_io& io);

}  // namespace zul
