/*
 * Collects a bsdiff patch in memory as it arrives and then rebuilds the new file from it and the
 * old one. feed() must have taken the whole patch before apply() runs; restart() drops what was
 * held so that feeding can begin again. apply() checks the header, opens one bzip2 reader over
 * each of the three blocks, and lets the control block drive the loop: each step takes bytes from
 * the diff block, adds old bytes to them, then takes bytes from the extra block. Output goes out
 * in order, a chunk at a time, to the file and then to the observer. Success also requires that
 * all three blocks are used up exactly.
 */
#include "delta/bsdiff.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "delta/old_file.h"
#include "platform/platform.h"

namespace zul {
namespace {

constexpr std::size_t piece_bytes = 1u << 20;   // of the patch held
// Also the size of both buffers in apply(), so a longer step is split: an add of 150000 bytes goes
// as 65536, 65536 and 18928.
constexpr std::size_t chunk_bytes = 64u << 10;  // read, added and written at a time
constexpr std::size_t header_bytes = 32;
constexpr std::size_t step_bytes = 24;

using pieces = std::vector<std::unique_ptr<unsigned char[]>>;

// For a patch that is malformed or does not fit the old file, hence cause::decode; the size limits
// build their own failure with cause::too_large.
failure refuse(const std::string& source, const std::string& reason) {
  return failure{cause::decode,
                 "No se pudo reconstruir la version a partir de " + source + ": " + reason + "."};
}

// bsdiff's signed offsets: eight bytes of magnitude, least significant
// first, the sign in the top bit of the last.
std::int64_t offset_at(const unsigned char* bytes) {
  std::uint64_t magnitude = 0;
  // Starts at the last byte so that the first ends up least significant: 05 00 00 00 00 00 00 80
  // gives magnitude 5 with the sign bit set, so -5.
  for (int i = 7; i >= 0; --i) magnitude = magnitude << 8 | bytes[i];
  const bool negative = (magnitude >> 63) != 0;
  const auto value = static_cast<std::int64_t>(magnitude & ~(std::uint64_t{1} << 63));
  // The lowest result is -(2^63 - 1), never the minimum of int64_t, so the negation cannot
  // overflow; the seek check in apply() relies on this too. A sign bit with magnitude 0 gives
  // plain 0.
  return negative ? -value : value;
}

// One of the patch's three bzip2 blocks, decompressed as it is read. Not
// movable: bzip2 keeps a pointer to its stream.
class block_reader {
 public:
  block_reader(const pieces& patch, std::uint64_t begin, std::uint64_t end,
               const std::string& source, const char* name)
      : patch_(patch), next_(begin), end_(end), source_(source), name_(name) {}
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;
  ~block_reader() {
    // Only a stream whose init succeeded may be ended; a reader can be destroyed unopened when an
    // earlier block fails to open.
    if (open_) BZ2_bzDecompressEnd(&stream_);
  }

  outcome<void> open() {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
      return refuse(source_, "no hay memoria para el descompresor bzip2");
    }
    open_ = true;
    return {};
  }

  // The block's next `size` bytes.
  outcome<void> read(unsigned char* out, std::size_t size) {
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned>(size);
    while (stream_.avail_out > 0) {
      // The stream may end on the very byte that fills `out`; that is a success, because the loop
      // condition is tested first. Only an end with bytes still wanted is refused.
      if (ended_) return refuse(source_, "el bloque de " + name_ + " termina antes de tiempo");
      if (auto stepped = step(); !stepped) return stepped;
    }
    return {};
  }

  // Succeeds when every byte of the block has been read.
  outcome<void> check_end() {
    // All the output can be out before bzip2 has read the stream's trailer and reported its end,
    // so one more byte is asked for. Getting that byte means the block holds more data than the
    // steps used; compressed input left after the end is refused as well. A block no step reads
    // must still be a complete, empty bzip2 stream.
    unsigned char probe;
    stream_.next_out = reinterpret_cast<char*>(&probe);
    stream_.avail_out = 1;
    while (!ended_ && stream_.avail_out == 1) {
      if (auto stepped = step(); !stepped) return stepped;
    }
    if (stream_.avail_out == 0 || stream_.avail_in != 0 || next_ != end_) {
      return refuse(source_, "sobran datos en el bloque de " + name_);
    }
    return {};
  }

 private:
  outcome<void> step() {
    // The patch is held in pieces: bzip2 is given one at a time.
    if (stream_.avail_in == 0 && next_ < end_) {
      const std::size_t at = static_cast<std::size_t>(next_ % piece_bytes);
      // Stops at the end of the block or of the piece, whichever is nearer: with next_ at 1048570
      // and a block ending at 1048600, the first call gives 6 bytes and the next gives 24 from
      // piece 1.
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(end_ - next_, piece_bytes - at));
      stream_.next_in = reinterpret_cast<char*>(patch_[next_ / piece_bytes].get() + at);
      stream_.avail_in = static_cast<unsigned>(size);
      next_ += size;
    }
    const unsigned in_before = stream_.avail_in;
    const unsigned out_before = stream_.avail_out;
    const int result = BZ2_bzDecompress(&stream_);
    if (result == BZ_STREAM_END) {
      ended_ = true;
      return {};
    }
    if (result != BZ_OK) return refuse(source_, "datos bzip2 no validos en el bloque de " + name_);
    // With no input left bzip2 still answers BZ_OK, so a call that neither consumes nor produces
    // anything is the sign of a cut block; without this check the callers would loop forever.
    if (stream_.avail_in == in_before && stream_.avail_out == out_before) {
      return refuse(source_,
                    "el bloque de " + name_ + " termina antes de tiempo (archivo truncado)");
    }
    return {};
  }

  const pieces& patch_;
  // Runs ahead of what bzip2 has consumed: up to a piece may still wait in stream_.avail_in, which
  // is why check_end() looks at both.
  std::uint64_t next_;  // the first byte not yet given to bzip2
  std::uint64_t end_;
  const std::string& source_;
  std::string name_;
  bz_stream stream_{};
  bool open_ = false;
  bool ended_ = false;
};

}  // namespace

bsdiff_decoder::bsdiff_decoder(const std::string& source, std::uint64_t max_output)
    : source_(source), max_output_(max_output) {}

outcome<void> bsdiff_decoder::feed(const unsigned char* data, std::size_t size) {
  // size_ never exceeds the cap, so the subtraction cannot wrap. A chunk that would pass it is
  // dropped whole, and over_cap_ makes apply() fail until restart().
  if (size > bsdiff_patch_max_bytes - size_) {
    over_cap_ = true;
    return failure{cause::too_large, "No se pudo reconstruir la version a partir de " + source_ +
                                         ": el parche supera " +
                                         std::to_string(bsdiff_patch_max_bytes) + " bytes."};
  }
  while (size > 0) {
    // Zero when a new piece is due: with 1048570 bytes held, a feed of 10 puts 6 in the current
    // piece and 4 in a new one.
    const std::size_t at = static_cast<std::size_t>(size_ % piece_bytes);
    // Left uninitialised: every byte is written before it is read.
    if (at == 0) pieces_.emplace_back(new unsigned char[piece_bytes]);
    const std::size_t taken = std::min(size, piece_bytes - at);
    std::memcpy(pieces_.back().get() + at, data, taken);
    data += taken;
    size -= taken;
    size_ += taken;
  }
  return {};
}

void bsdiff_decoder::restart() {
  pieces_.clear();
  size_ = 0;
  over_cap_ = false;
}

outcome<void> bsdiff_decoder::apply(const std::string& old_path, std::FILE* output,
                                    const std::string& output_path, chunk_observer observer) const {
  if (over_cap_) {
    return failure{cause::too_large, "No se pudo reconstruir la version a partir de " + source_ +
                                         ": el parche supera " +
                                         std::to_string(bsdiff_patch_max_bytes) + " bytes."};
  }
  if (size_ < header_bytes) {
    return refuse(source_, "el archivo termina antes de tiempo (archivo truncado)");
  }
  // The header lies whole in the first piece, since a piece is far larger than 32 bytes.
  const unsigned char* header = pieces_.front().get();
  if (std::memcmp(header, bsdiff_magic, bsdiff_magic_size) != 0) {
    return refuse(source_, "no es un parche bsdiff");
  }
  const std::int64_t control_size = offset_at(header + 8);
  const std::int64_t diff_size = offset_at(header + 16);
  const std::int64_t new_size = offset_at(header + 24);
  if (control_size < 0 || diff_size < 0 || new_size < 0) {
    return refuse(source_, "la cabecera indica un tamano negativo");
  }
  const std::uint64_t room = size_ - header_bytes;
  // The order matters: once control_size is known to fit, room - control_size cannot wrap, whereas
  // adding the two announced sizes first could overflow.
  if (static_cast<std::uint64_t>(control_size) > room ||
      static_cast<std::uint64_t>(diff_size) > room - control_size) {
    return refuse(source_, "la cabecera indica bloques fuera del parche (archivo truncado)");
  }
  const auto total = static_cast<std::uint64_t>(new_size);
  if (total > max_output_) {
    return failure{cause::too_large, "No se pudo reconstruir la version a partir de " + source_ +
                                         ": el resultado supera el tamano maximo de " +
                                         std::to_string(max_output_) + " bytes."};
  }

  old_file old;
  if (auto opened = old.open(old_path); !opened) return opened;
  // The blocks follow one another and extra takes the rest: with sizes 100 and 200 in a 400-byte
  // patch, control is [32, 132), diff [132, 332) and extra [332, 400).
  const std::uint64_t diff_begin = header_bytes + control_size;
  const std::uint64_t extra_begin = diff_begin + diff_size;
  block_reader control(pieces_, header_bytes, diff_begin, source_, "control");
  block_reader diff(pieces_, diff_begin, extra_begin, source_, "diferencias");
  block_reader extra(pieces_, extra_begin, size_, source_, "datos nuevos");
  for (block_reader* block : {&control, &diff, &extra}) {
    if (auto opened = block->open(); !opened) return opened;
  }

  // Left uninitialised: written before they are read.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[chunk_bytes]);
  std::unique_ptr<unsigned char[]> old_bytes(new unsigned char[chunk_bytes]);
  const auto emit = [&](std::size_t size) -> outcome<void> {
    // Cleared so that a stale code is not reported when fwrite fails without setting errno; EIO
    // stands in then.
    errno = 0;
    if (std::fwrite(bytes.get(), 1, size, output) != size) {
      return failure{cause::file, "No se pudo escribir en " + output_path + ": " +
                                      describe_error(errno != 0 ? errno : EIO) + "."};
    }
    if (observer.observe) observer.observe(observer.context, bytes.get(), size);
    return {};
  };

  std::uint64_t written = 0;
  std::int64_t old_at = 0;
  // Every step but the first of a real patch writes something; more steps
  // than bytes would be work that the output cap does not bound.
  std::uint64_t steps = 0;
  while (written < total) {
    // For an announced size of 3, four steps may run and a fifth is refused, so steps that write
    // nothing cannot go on without end.
    if (++steps > total + 1) return refuse(source_, "el bloque de control tiene demasiados pasos");
    unsigned char step[step_bytes];
    if (auto read = control.read(step, sizeof step); !read) return read;
    const std::int64_t add = offset_at(step);
    const std::int64_t insert = offset_at(step + 8);
    const std::int64_t seek = offset_at(step + 16);
    if (add < 0 || insert < 0) return refuse(source_, "un paso tiene una longitud negativa");
    if (static_cast<std::uint64_t>(add) > total - written) {
      return refuse(source_, "un paso escribe mas alla del tamano anunciado");
    }
    // The position matters only when old bytes are read, so a seek may leave it outside the file
    // as long as the next add is 0. Testing old_at against the size first keeps the last
    // subtraction from wrapping.
    if (add > 0 && (old_at < 0 || static_cast<std::uint64_t>(old_at) > old.size() ||
                    static_cast<std::uint64_t>(add) > old.size() - old_at)) {
      return refuse(source_, "un paso lee fuera de " + old_path);
    }
    for (std::uint64_t left = add; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_bytes));
      if (auto read = diff.read(bytes.get(), size); !read) return read;
      if (auto read = old.read(old_at, old_bytes.get(), size); !read) return read;
      // The sum wraps modulo 256, as the format needs: diff byte 0xFF over old byte 0x05 gives
      // 0x04.
      for (std::size_t i = 0; i < size; ++i) bytes[i] += old_bytes[i];
      if (auto emitted = emit(size); !emitted) return emitted;
      left -= size;
      old_at += size;
    }
    written += add;
    // Compared after the add is counted, so the two lengths together stay within the announced
    // size.
    if (static_cast<std::uint64_t>(insert) > total - written) {
      return refuse(source_, "un paso escribe mas alla del tamano anunciado");
    }
    for (std::uint64_t left = insert; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_bytes));
      if (auto read = extra.read(bytes.get(), size); !read) return read;
      if (auto emitted = emit(size); !emitted) return emitted;
      left -= size;
    }
    written += insert;
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // Tested before adding because signed overflow is undefined. With old_at at 10, a seek of
    // `highest` is refused, while one of -30 passes and leaves -20 for the next add to judge.
    if ((seek > 0 && old_at > highest - seek) || (seek < 0 && old_at < lowest - seek)) {
      return refuse(source_, "un paso lee fuera de " + old_path);
    }
    old_at += seek;
  }
  for (block_reader* block : {&control, &diff, &extra}) {
    if (auto ended = block->check_end(); !ended) return ended;
  }
  return {};
}

}  // namespace zul
