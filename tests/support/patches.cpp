#include "support/patches.h"

#include <memory>
#include <stdexcept>

#include <bzlib.h>
#include <sodium.h>
#include <zstd.h>

#include "base/file_handle.h"
#include "support/files.h"
#include "support/shell.h"

namespace zul::test {
namespace {

std::string bzip2(const std::string& bytes) {
  // Room for bzip2's documented worst case, 1% growth plus 600 bytes: 1000 input bytes get a
  // buffer of 1610. The call takes the capacity in size and leaves the compressed length there.
  std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(bytes.data()),
                               static_cast<unsigned>(bytes.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2 failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string b2sum(const std::string& bytes) {
  unsigned char digest[64];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  // 64 digest bytes make 128 hex digits, plus the terminating null.
  char hex[129];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string patch_path(const std::string& tag, const std::string& base) {
  return "/ZUL/" + tag + "/patches/" + b2sum(base) + ".zst";
}

std::string zstd_frame(const std::string& content, const std::string& base, int window_log) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx* cctx = context.get();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (window_log == 0 && !base.empty()) {
    // Finds the smallest power of two that covers both texts, so matches can still reach the start
    // of base from the end of content. For 3000 + 2000 bytes the loop stops at 13, since 4096 is
    // too small and 8192 suffices.
    window_log = 10;
    while ((std::size_t{1} << window_log) < base.size() + content.size()) ++window_log;
  }
  if (window_log != 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  // The prefix is referenced, not copied, and holds for one frame only, so base must stay alive
  // until the loop below ends.
  if (!base.empty()) ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());

  // Content first, the end in a call of its own: the size stays undeclared
  // and the window is the one asked for.
  std::string frame;
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{content.data(), content.size(), 0};
  // The continue step repeats until the input is consumed, the end step until zstd reports nothing
  // left to flush. Empty content passes once through each and still yields a valid frame.
  for (const ZSTD_EndDirective step : {ZSTD_e_continue, ZSTD_e_end}) {
    std::size_t left = 0;
    do {
      ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
      left = ZSTD_compressStream2(cctx, &out, &in, step);
      if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
      frame.append(buffer.data(), out.pos);
    } while (step == ZSTD_e_continue ? in.pos < in.size : left != 0);
  }
  return frame;
}

std::string bsdiff_patch(const std::string& base, const std::string& content) {
  temp_dir dir;
  write_file(dir / "old", base);
  write_file(dir / "new", content);
  if (run_command(std::string(ZUL_BSDIFF) + " " + shell_quote(dir / "old") + " " +
                  shell_quote(dir / "new") + " " + shell_quote(dir / "patch")) != 0) {
    throw std::runtime_error("bsdiff failed");
  }
  // The patch is read into the returned string before dir's destructor deletes the files.
  return read_file(dir / "patch");
}

std::string bsdiff_offset(std::int64_t value) {
  // Negating in unsigned arithmetic keeps the smallest int64 from overflowing.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(magnitude >> (8 * i) & 0xFF);
  // The format is sign and magnitude, not two's complement: -2 becomes 02, six zero bytes, then
  // 80.
  if (value < 0) bytes[7] = static_cast<char>(bytes[7] | 0x80);
  return bytes;
}

std::string bsdiff_blocks(const std::vector<bsdiff_step>& steps, const std::string& diff,
                          const std::string& extra, std::int64_t new_size,
                          const std::string* control_raw) {
  std::string control;
  for (const auto& step : steps) {
    control += bsdiff_offset(step.add) + bsdiff_offset(step.insert) + bsdiff_offset(step.seek);
  }
  const std::string packed_control = bzip2(control_raw ? *control_raw : control);
  const std::string packed_diff = bzip2(diff);
  // The header is 32 bytes: the magic, both packed lengths and the new size. The extra block has
  // no length field; it runs to the end of the patch.
  return "BSDIFF40" + bsdiff_offset(static_cast<std::int64_t>(packed_control.size())) +
         bsdiff_offset(static_cast<std::int64_t>(packed_diff.size())) + bsdiff_offset(new_size) +
         packed_control + packed_diff + bzip2(extra);
}

applied_patch apply_patch(const patch_kind& kind, const std::string& source,
                          const std::string& patch, const std::string& old,
                          std::uint64_t max_output, std::size_t piece) {
  temp_dir dir;
  write_file(dir / "old", old);
  file_handle out(std::fopen((dir / "out").c_str(), "wb"));
  applied_patch result{{}, {}, {}};
  const auto collect = [&](const unsigned char* data, std::size_t size) {
    result.observed.append(reinterpret_cast<const char*>(data), size);
  };
  const patch_io io{source, dir / "old", out.get(), dir / "out", {collect, {}}, max_output};
  auto decoder = kind.create(io);
  if (!decoder) return {decoder.error(), {}, {}};
  const auto* bytes = reinterpret_cast<const unsigned char*>(patch.data());
  for (std::size_t at = 0; at < patch.size() && result.result; at += piece) {
    result.result = (*decoder)->feed(bytes + at, std::min(piece, patch.size() - at));
  }
  if (result.result) result.result = (*decoder)->finish();
  out.reset();
  result.output = read_file(dir / "out");
  return result;
}

}  // namespace zul::test
