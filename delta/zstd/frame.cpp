/*
 * Decompresses a single zstd frame that arrives in pieces, optionally against a base the frame
 * refers back to, and writes the result to a stream. Creation prepares the zstd context; each
 * feed() then decodes, checks the output limit, writes and tells the observer, in that order. Only
 * finish() can tell a complete frame from one cut short, so it must follow the last feed().
 * restart() takes everything back to the state after creation, and decode_into() runs the whole
 * sequence over an input file.
 */
#include "delta/zstd/frame.h"

#include <cerrno>
#include <memory>

#include <zstd.h>
#include <zstd_errors.h>

#include "delta/messages.h"
#include "platform/platform.h"

namespace zul {
namespace {

failure refuse(const std::string& source, const std::string& reason) {
  return failure{cause::decode, delta_text::cannot_rebuild(source, reason)};
}

// `code` must be a zstd error. An oversized window gets its own message with the limit in bytes: a
// window_log_max of 23 gives 8388608.
failure zstd_refusal(const std::string& source, std::size_t code, const decode_limits& limits) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge) {
    return refuse(source, delta_text::window_too_large(std::uint64_t{1} << limits.window_log_max));
  }
  return refuse(source, delta_text::invalid_zstd_because(ZSTD_getErrorName(code)));
}

}  // namespace

void frame_decoder::dctx_freer::operator()(ZSTD_DCtx* context) const {
  ZSTD_freeDCtx(context);
}

// Only stores its arguments and allocates the output buffer; the steps that can fail are left to
// create(), which can return an outcome.
frame_decoder::frame_decoder(std::unique_ptr<ZSTD_DCtx, dctx_freer> context,
                             const std::string& source, std::FILE* output,
                             const std::string& output_path, const decode_limits& limits,
                             patch_base base, chunk_observer observer)
    : context_(std::move(context)),
      source_(source),
      output_(output),
      output_path_(output_path),
      limits_(limits),
      base_(base),
      observer_(observer),
      // Left uninitialised: written before it is read.
      out_buffer_(new unsigned char[ZSTD_DStreamOutSize()]),
      out_size_(ZSTD_DStreamOutSize()) {}

// The context lives on the heap, so a prefix set by start() stays in place when the decoder is
// moved out to the caller.
outcome<frame_decoder> frame_decoder::create(const std::string& source, std::FILE* output,
                                             const std::string& output_path,
                                             const decode_limits& limits, patch_base base,
                                             chunk_observer observer) {
  std::unique_ptr<ZSTD_DCtx, dctx_freer> context(ZSTD_createDCtx());
  if (!context) return refuse(source, delta_text::no_memory_for_zstd);
  // The window bound is checked against the frame header before zstd
  // allocates anything for it; it outlasts a restart.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, limits.window_log_max);
  frame_decoder decoder(std::move(context), source, output, output_path, limits, base, observer);
  if (auto started = decoder.start(); !started) return started.error();
  return decoder;
}

// Readies the counters and the base for one frame. zstd keeps only a pointer to the base, so its
// bytes must outlive the decoding. An empty base means a frame that stands on its own.
outcome<void> frame_decoder::start() {
  produced_ = 0;
  frame_done_ = false;
  if (base_.size == 0) return {};
  // Referenced, not copied; zstd drops the reference after one frame or a
  // reset, so every start sets it again.
  const std::size_t set = ZSTD_DCtx_refPrefix(context_.get(), base_.data, base_.size);
  if (ZSTD_isError(set)) return zstd_refusal(source_, set, limits_);
  return {};
}

// An empty piece is accepted even after the frame has ended, while a single byte more is refused,
// as a second frame would be.
outcome<void> frame_decoder::feed(const unsigned char* data, std::size_t size) {
  if (size == 0) return {};
  if (frame_done_) return refuse(source_, delta_text::data_after_the_end);
  ZSTD_inBuffer in{data, size, 0};
  ZSTD_outBuffer out{out_buffer_.get(), out_size_, 0};
  // A full output buffer may leave decoded bytes inside zstd: call again
  // until it has room to spare, even when the input is used up.
  do {
    out.pos = 0;
    const std::size_t left = ZSTD_decompressStream(context_.get(), &out, &in);
    if (ZSTD_isError(left)) return zstd_refusal(source_, left, limits_);
    // `produced_` never exceeds the limit, so the subtraction cannot wrap. With a limit of 1000
    // and 900 written, 101 new bytes are refused before any of them reaches the output.
    if (out.pos > limits_.max_output - produced_) {
      return failure{
          cause::too_large,
          delta_text::cannot_rebuild(source_, delta_text::result_too_large(limits_.max_output))};
    }
    // Cleared so that an older error is not blamed on this write; if fwrite sets nothing, EIO is
    // reported.
    errno = 0;
    if (std::fwrite(out_buffer_.get(), 1, out.pos, output_) != out.pos) {
      return failure{cause::file, delta_text::cannot_write(
                                      output_path_, describe_error(errno != 0 ? errno : EIO))};
    }
    if (observer_.observe && out.pos != 0) observer_.observe(out_buffer_.get(), out.pos);
    produced_ += out.pos;
    // Zero means the frame is fully decoded and flushed. Its bytes are already written by the time
    // leftover input is refused.
    if (left == 0) {
      frame_done_ = true;
      if (in.pos != in.size) return refuse(source_, delta_text::data_after_the_end);
      return {};
    }
  } while (in.pos < in.size || out.pos == out.size);
  // zstd has used all the input and wants more. This is success even if nothing ever follows;
  // finish() catches that.
  return {};
}

outcome<void> frame_decoder::finish() const {
  if (!frame_done_) return refuse(source_, delta_text::truncated);
  return {};
}

// The reset comes before start() because zstd refuses a new prefix in the middle of a frame. The
// observer is told only if bytes were produced, and this must be asked before start() clears
// `produced_`.
outcome<void> frame_decoder::restart() {
  ZSTD_DCtx_reset(context_.get(), ZSTD_reset_session_only);
  if (produced_ > 0 && observer_.restart) observer_.restart();
  if (auto emptied = platform::truncate_file(output_, output_path_); !emptied) return emptied;
  return start();
}

// Reads `input` from its current position to its end. An empty input fails in finish() as
// truncated.
outcome<void> decode_into(std::FILE* input, const std::string& source, std::FILE* output,
                          const std::string& output_path, const decode_limits& limits,
                          patch_base base, chunk_observer observer) {
  auto decoder = frame_decoder::create(source, output, output_path, limits, base, observer);
  if (!decoder) return decoder.error();
  // Left uninitialised: written before it is read.
  const std::size_t in_size = ZSTD_DStreamInSize();
  std::unique_ptr<unsigned char[]> in_buffer(new unsigned char[in_size]);
  std::size_t got;
  while ((got = std::fread(in_buffer.get(), 1, in_size, input)) > 0) {
    if (auto fed = decoder->feed(in_buffer.get(), got); !fed) return fed;
  }
  // Checked before finish(), which would otherwise report a failed read as a truncated patch, with
  // cause::decode in place of cause::file.
  if (std::ferror(input)) {
    return failure{cause::file, delta_text::cannot_read_download(source, describe_error(errno))};
  }
  return decoder->finish();
}

}  // namespace zul
