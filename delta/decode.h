// Turning a fetched patch or compressed copy back into the release. Both are
// one zstd frame; a patch is decoded with the installed release as its
// prefix. The input comes from the network and is trusted for nothing: the
// window, the output size and the frame layout are bounded here, and the
// result is only ever installed once it verifies against the release's own
// signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/outcome.h"
#include "transfer/download.h"

namespace zul {

// Largest window of a compressed copy: 2^23 bytes, what `zstd -19` uses, so
// that decoding one takes about 8 MiB whatever the release's size.
inline constexpr int compressed_window_log_max = 23;

// Largest window of a patch: 2^27 bytes (zstd's own default limit). A patch
// refers back over the whole old file, so its window spans the old and the
// new release.
inline constexpr int patch_window_log_max = 27;

// An installed release larger than this is not patched: applying a patch
// holds the old file in memory beside a window as large as the new one.
inline constexpr std::uint64_t patch_base_max_bytes = 64u << 20;

// The bytes a patch starts from (empty for a compressed copy).
struct patch_base {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Bounds on one decode.
struct decode_limits {
  std::uint64_t max_output;  // a longer result is a failure (cause::too_large)
  int window_log_max;        // a frame asking for a larger window is refused
};

// Decodes the single zstd frame read from `input` and writes the result to
// `output`, passing every written byte to `observer`. `source` names the
// input in messages (its URL), `output_path` the output file. A frame that
// is damaged, truncated, followed by more bytes, or needs a larger window
// fails with cause::decode; a result over the limit with cause::too_large; a
// failed read or write with cause::file. The output is then incomplete.
outcome<void> decode_into(std::FILE* input, const std::string& source, std::FILE* output,
                          const std::string& output_path, const decode_limits& limits,
                          patch_base base = {}, chunk_observer observer = {});

}  // namespace zul
