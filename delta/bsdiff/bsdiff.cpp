/*
 * Checks the header of a complete held patch, then rebuilds the new file from the old one.
 * held_decoder collects the bytes and its finish() calls apply(), which splits what follows the
 * header into three ranges and gives each its own bzip2_block. bsdiff_steps parses the
 * decompressed control block one step at a time, and apply_steps takes those steps with the other
 * two blocks and the old file. The sizes are checked first because the ranges are computed from
 * them.
 */
#include "delta/bsdiff/bsdiff.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "delta/held_patch.h"
#include "delta/messages.h"
#include "delta/old_file.h"
#include "delta/steps.h"

namespace zul {
namespace {

constexpr std::size_t header_bytes = 32;
constexpr std::size_t step_bytes = 24;

failure refuse(const patch_io& io, const std::string& reason) {
  return failure{cause::decode, delta_text::cannot_rebuild(io.source, reason)};
}

// bsdiff's signed offsets: eight bytes of magnitude, least significant
// first, the sign in the top bit of the last.
std::int64_t offset_at(const unsigned char* bytes) {
  // The sign bit is masked off before the cast, so the magnitude is at most 2^63 - 1 and negating
  // it cannot overflow. Bytes 05 00 00 00 00 00 00 80 give magnitude 5 with the sign set, hence
  // -5, which is not how two's complement would read them.
  std::uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i) magnitude = magnitude << 8 | bytes[i];
  const bool negative = (magnitude >> 63) != 0;
  const auto value = static_cast<std::int64_t>(magnitude & ~(std::uint64_t{1} << 63));
  return negative ? -value : value;
}

// One of the patch's three bzip2 blocks. Not movable: bzip2 keeps a pointer
// to its stream.
class bzip2_block : public block_stream {
 public:
  using block_stream::block_stream;
  // Ends only a stream that open() initialised; a block whose turn never came has nothing to
  // release.
  ~bzip2_block() override {
    if (open_) BZ2_bzDecompressEnd(&stream_);
  }

  outcome<void> open() {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
      return failure{cause::decode,
                     delta_text::cannot_rebuild(source(), delta_text::no_memory_for("bzip2"))};
    }
    open_ = true;
    return {};
  }

 private:
  outcome<std::size_t> decompress(unsigned char* out, std::size_t capacity) override {
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned>(capacity);
    // Goes on until some output appears or the stream ends, since bzip2 can take a whole piece of
    // input before giving a byte. For a nonzero capacity, a result of 0 therefore means the end.
    while (stream_.avail_out == capacity && !ended_) {
      // The patch is held in pieces: bzip2 is given one at a time.
      if (stream_.avail_in == 0) {
        const auto [bytes, size] = next_input();
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
        stream_.avail_in = static_cast<unsigned>(size);
      }
      // Kept to detect a standstill: BZ_OK with no input taken and no output given means the input
      // ran out before the stream's end, and the loop would otherwise spin.
      const unsigned in_before = stream_.avail_in;
      const int result = BZ2_bzDecompress(&stream_);
      if (result == BZ_STREAM_END) {
        ended_ = true;
      } else if (result != BZ_OK) {
        return fail(delta_text::block_invalid("bzip2", name()));
      } else if (stream_.avail_in == in_before && stream_.avail_out == capacity) {
        return fail(delta_text::block_truncated(name()));
      }
    }
    return capacity - stream_.avail_out;
  }

  bool unused_input() const override { return stream_.avail_in != 0 || input_left(); }

  failure fail(const std::string& reason) const {
    return failure{cause::decode, delta_text::cannot_rebuild(source(), reason)};
  }

  bz_stream stream_{};
  bool open_ = false;
};

class bsdiff_steps : public step_source {
 public:
  bsdiff_steps(block_stream& control, const patch_io& io) : control_(control), io_(io) {}

  outcome<void> next(step& out) override {
    unsigned char bytes[step_bytes];
    if (auto read = control_.read(bytes, sizeof bytes); !read) return read;
    const std::int64_t add = offset_at(bytes);
    const std::int64_t insert = offset_at(bytes + 8);
    // Only the third number may be negative, as a seek can go backwards. The lengths are tested
    // before the casts below, which would turn -1 into 2^64 - 1.
    if (add < 0 || insert < 0) return refuse(io_, delta_text::negative_length);
    out = {static_cast<std::uint64_t>(add), static_cast<std::uint64_t>(insert),
           offset_at(bytes + 16)};
    return {};
  }

  outcome<void> check_end() override { return control_.check_end(); }

 private:
  block_stream& control_;
  const patch_io& io_;
};

class bsdiff_decoder : public held_decoder {
 public:
  explicit bsdiff_decoder(const patch_io& io) : held_decoder(io, bsdiff_patch_max_bytes) {}

 private:
  outcome<void> apply() override {
    if (patch_.size() < header_bytes) return refuse(io_, delta_text::truncated);
    unsigned char header[header_bytes];
    patch_.copy(0, header, sizeof header);
    if (std::memcmp(header, bsdiff_magic, bsdiff_magic_size) != 0) {
      return refuse(io_, delta_text::not_bsdiff);
    }
    const std::int64_t control_size = offset_at(header + 8);
    const std::int64_t diff_size = offset_at(header + 16);
    const std::int64_t new_size = offset_at(header + 24);
    if (control_size < 0 || diff_size < 0 || new_size < 0) {
      return refuse(io_, delta_text::negative_size);
    }
    const std::uint64_t room = patch_.size() - header_bytes;
    // The control size is compared first so that the subtraction cannot wrap. The extra block gets
    // the remainder: a patch of 132 bytes has room 100, so sizes 60 and 40 pass with an empty
    // extra block, while 60 and 41 are refused.
    if (static_cast<std::uint64_t>(control_size) > room ||
        static_cast<std::uint64_t>(diff_size) > room - control_size) {
      return refuse(io_, delta_text::blocks_outside_truncated);
    }
    if (static_cast<std::uint64_t>(new_size) > io_.max_output) {
      return failure{
          cause::too_large,
          delta_text::cannot_rebuild(io_.source, delta_text::result_too_large(io_.max_output))};
    }
    old_file old;
    if (auto opened = old.open(io_.old_path); !opened) return opened;
    const std::uint64_t diff_begin = header_bytes + control_size;
    const std::uint64_t extra_begin = diff_begin + diff_size;
    bzip2_block control(patch_, header_bytes, diff_begin, io_.source, delta_text::control_block);
    bzip2_block diff(patch_, diff_begin, extra_begin, io_.source, delta_text::diff_block);
    bzip2_block extra(patch_, extra_begin, patch_.size(), io_.source, delta_text::extra_block);
    // All three are opened before the first step runs; if one fails, the destructors release those
    // already opened.
    for (bzip2_block* block : {&control, &diff, &extra}) {
      if (auto opened = block->open(); !opened) return opened;
    }
    bsdiff_steps steps(control, io_);
    return apply_steps({steps, diff, extra, old, old, static_cast<std::uint64_t>(new_size)}, io_);
  }
};

recognition recognise(const unsigned char* head, std::size_t size) {
  return recognise_magic(head, size, bsdiff_magic, bsdiff_magic_size);
}

}  // namespace

const patch_kind bsdiff_patch_kind{"bsdiff", recognise, create_decoder<bsdiff_decoder>};

}  // namespace zul
