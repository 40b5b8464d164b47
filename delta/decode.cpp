/*
 * Decompresses one zstd frame from a file to another in fixed-size chunks, optionally against a
 * prefix of old bytes. Each chunk read is drained through zstd completely before the next read,
 * and each piece of output is checked against the limit, written, shown to the observer and
 * counted, in that order. Success needs exactly one finished frame with the input ending right
 * after it.
 */
#include "delta/decode.h"

#include <cerrno>
#include <memory>

#include <zstd.h>
#include <zstd_errors.h>

#include "platform/platform.h"

namespace zul {
namespace {

struct dctx_freer {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using dctx_handle = std::unique_ptr<ZSTD_DCtx, dctx_freer>;

failure refuse(const std::string& source, const std::string& reason) {
  return failure{cause::decode,
                 "No se pudo reconstruir la version a partir de " + source + ": " + reason + "."};
}

// The window error is told apart so that the message can state the bound: a window_log_max of 23
// prints 8388608 bytes.
failure zstd_refusal(const std::string& source, std::size_t code, const decode_limits& limits) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge) {
    return refuse(source, "pide una ventana de mas de " +
                              std::to_string(std::uint64_t{1} << limits.window_log_max) + " bytes");
  }
  return refuse(source, std::string("datos zstd no validos (") + ZSTD_getErrorName(code) + ")");
}

}  // namespace

outcome<void> decode_into(std::FILE* input, const std::string& source, std::FILE* output,
                          const std::string& output_path, const decode_limits& limits,
                          patch_base base, chunk_observer observer) {
  dctx_handle context(ZSTD_createDCtx());
  if (!context) return refuse(source, "no hay memoria para el descompresor");
  ZSTD_DCtx* dctx = context.get();
  // The window bound is checked against the frame header before zstd
  // allocates anything for it.
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, limits.window_log_max);
  // Must come before the first decompression call, and zstd applies the prefix to the next frame
  // only, which suffices because a second frame is refused.
  if (base.size != 0) {
    // Referenced, not copied: the caller keeps the old release in memory.
    const std::size_t set = ZSTD_DCtx_refPrefix(dctx, base.data, base.size);
    if (ZSTD_isError(set)) return zstd_refusal(source, set, limits);
  }

  // Left uninitialised: both are written before they are read.
  const std::size_t in_size = ZSTD_DStreamInSize();
  const std::size_t out_size = ZSTD_DStreamOutSize();
  std::unique_ptr<unsigned char[]> in_buffer(new unsigned char[in_size]);
  std::unique_ptr<unsigned char[]> out_buffer(new unsigned char[out_size]);
  std::uint64_t produced = 0;
  bool frame_done = false;
  for (;;) {
    const std::size_t got = std::fread(in_buffer.get(), 1, in_size, input);
    if (got == 0) {
      // fread returns 0 both at the end and on an error; only ferror tells them apart.
      if (std::ferror(input)) {
        return failure{cause::file, "No se pudo leer lo descargado de " + source + ": " +
                                        platform::describe_error(errno) + "."};
      }
      break;
    }
    // Catches trailing bytes that arrive in a later read; those in the same read as the frame's
    // end are caught inside the inner loop.
    if (frame_done) return refuse(source, "hay datos despues del final");
    ZSTD_inBuffer in{in_buffer.get(), got, 0};
    ZSTD_outBuffer out{out_buffer.get(), out_size, 0};
    // A full output buffer may leave decoded bytes inside zstd: call again
    // until it has room to spare, even when the input is used up.
    do {
      out.pos = 0;
      const std::size_t left = ZSTD_decompressStream(dctx, &out, &in);
      if (ZSTD_isError(left)) return zstd_refusal(source, left, limits);
      // Tested before writing, so the output never exceeds the limit. As produced stays at or
      // below max_output, the subtraction cannot wrap: with a limit of 100 and 90 produced, 10
      // more bytes pass and 11 fail.
      if (out.pos > limits.max_output - produced) {
        return failure{cause::too_large, "No se pudo reconstruir la version a partir de " + source +
                                             ": el resultado supera el tamano maximo de " +
                                             std::to_string(limits.max_output) + " bytes."};
      }
      // Cleared so that a short write which sets no errno is reported as EIO, not as some earlier
      // error.
      errno = 0;
      if (std::fwrite(out_buffer.get(), 1, out.pos, output) != out.pos) {
        return failure{cause::file, "No se pudo escribir en " + output_path + ": " +
                                        platform::describe_error(errno != 0 ? errno : EIO) + "."};
      }
      if (observer.observe && out.pos != 0) {
        observer.observe(observer.context, out_buffer.get(), out.pos);
      }
      produced += out.pos;
      // Zero means the frame is fully decoded and flushed, so the piece just written was its last.
      if (left == 0) {
        frame_done = true;
        if (in.pos != in.size) return refuse(source, "hay datos despues del final");
        break;
      }
    } while (in.pos < in.size || out.pos == out.size);
  }
  // An empty input ends here too, since no frame was ever finished.
  if (!frame_done) return refuse(source, "el archivo termina antes de tiempo (archivo truncado)");
  return {};
}

}  // namespace zul
