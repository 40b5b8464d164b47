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
#include <memory>
#include <string>

#include <zstd.h>

#include "base/chunk_observer.h"
#include "base/outcome.h"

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

// One zstd frame decoded while its bytes arrive, written to `output` with
// every written byte passed to `observer`. `source` names the input in
// messages (its URL), `output_path` the output file. A frame that is damaged,
// truncated, followed by more bytes, or needs a larger window fails with
// cause::decode; a result over the limit with cause::too_large; a failed
// write with cause::file. The output is then incomplete. Move-only.
class frame_decoder {
 public:
  // `base` must outlive the decoder.
  static outcome<frame_decoder> create(const std::string& source, std::FILE* output,
                                       const std::string& output_path, const decode_limits& limits,
                                       patch_base base = {}, chunk_observer observer = {});

  frame_decoder(frame_decoder&&) noexcept = default;
  frame_decoder& operator=(frame_decoder&&) = delete;

  // Decodes the next `size` bytes of the input.
  outcome<void> feed(const unsigned char* data, std::size_t size);

  // Succeeds once the whole frame has been fed.
  outcome<void> finish() const;

  // Forgets every byte fed so far and empties the output, for an input that
  // starts over from its first byte; the observer is restarted too.
  outcome<void> restart();

 private:
  struct dctx_freer {
    void operator()(ZSTD_DCtx* context) const;
  };

  frame_decoder(std::unique_ptr<ZSTD_DCtx, dctx_freer> context, const std::string& source,
                std::FILE* output, const std::string& output_path, const decode_limits& limits,
                patch_base base, chunk_observer observer);
  outcome<void> start();

  std::unique_ptr<ZSTD_DCtx, dctx_freer> context_;
  std::string source_;
  std::FILE* output_;
  std::string output_path_;
  decode_limits limits_;
  patch_base base_;
  chunk_observer observer_;
  std::unique_ptr<unsigned char[]> out_buffer_;
  std::size_t out_size_;
  std::uint64_t produced_ = 0;
  bool frame_done_ = false;
};

// Decodes the single zstd frame read from `input` with a frame_decoder; a
// failed read gives cause::file.
outcome<void> decode_into(std::FILE* input, const std::string& source, std::FILE* output,
                          const std::string& output_path, const decode_limits& limits,
                          patch_base base = {}, chunk_observer observer = {});

}  // namespace zul
