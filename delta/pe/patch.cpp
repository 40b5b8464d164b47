/*
 * Rebuilds a new program from an old one and a patch held in memory. Feeding only gathers bytes,
 * and applying first checks the header, then the old file's size and digest, before anything is
 * decompressed. The old program is then scanned for references, and the address map at the front
 * of the control frame says where each old address went. Control steps follow the map in the same
 * frame: each adds diff bytes to a stretch of the predicted old file, copies extra bytes, and
 * moves the old position. Output passes in chunks through one hash, whose digest must match the
 * header's at the end.
 */
#include "delta/pe/patch.h"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "delta/old_file.h"
#include "delta/pe/little_endian.h"
#include "platform/platform.h"

namespace zul {
namespace {

using pe::put32;
using pe::put64;
using pe::u32;
using pe::u64;

// Largest stretch handled at once. The buffers `bytes` and `predicted` are exactly this long, so a
// size passed to emit or read_predicted must not exceed it.
constexpr std::size_t chunk_bytes = 64u << 10;
// Bytes before and after a chunk of the old file that a reference touching
// it may reach.
constexpr std::size_t reach = 7;
// More runs than this would be a map larger than any real patch needs.
constexpr std::uint64_t runs_max = 1u << 20;

// The closing full stop is added here, so `reason` must come without one.
failure refuse(const std::string& source, const std::string& reason) {
  return failure{cause::decode,
                 "No se pudo reconstruir la version a partir de " + source + ": " + reason + "."};
}

// A refusal for a reason given by another step, whose message ends its own
// sentence.
failure refuse_because(const std::string& source, const failure& why) {
  std::string reason = why.message;
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return refuse(source, reason);
}

// One of the patch's zstd frames, decompressed as it is read.
class frame_reader {
 public:
  // Keeps pointers to the data and the name and a reference to the source, without copying them,
  // so all three must outlive the reader.
  frame_reader(const unsigned char* data, std::size_t size, const std::string& source,
               const char* name)
      : source_(source), name_(name) {
    in_ = {data, size, 0};
  }

  // Must succeed before the first read, since fill uses both the context and the buffer made here.
  // The window limit bounds the memory a frame can demand; a frame that asks for more fails in
  // fill.
  outcome<void> open() {
    context_.reset(ZSTD_createDCtx());
    if (!context_ || ZSTD_isError(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax,
                                                         pe_patch_window_log_max))) {
      return refuse(source_, "no hay memoria para el descompresor zstd");
    }
    buffer_.reset(new unsigned char[chunk_bytes]);
    return {};
  }

  // Delivers exactly `size` bytes, across as many refills as needed, or fails, in which case `out`
  // may be partly written. Size 0 succeeds without touching the frame.
  outcome<void> read(unsigned char* out, std::size_t size) {
    while (size > 0) {
      if (at_ == held_) {
        if (auto filled = fill(); !filled) return filled;
        // A successful fill that holds nothing means the frame has ended.
        if (held_ == 0) {
          return refuse(source_, "el bloque de " + std::string(name_) + " termina antes de tiempo");
        }
      }
      const std::size_t taken = std::min(size, held_ - at_);
      std::memcpy(out, buffer_.get() + at_, taken);
      at_ += taken;
      out += taken;
      size -= taken;
    }
    return {};
  }

  // Seven bits per byte, lowest first; a set high bit says another byte follows. The bytes AC 02
  // give 44 + (2 << 7) = 300.
  outcome<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      unsigned char byte;
      if (auto got = read(&byte, 1); !got) return got.error();
      // The tenth byte has room for one bit only. Anything above 1 would overflow 64 bits or ask
      // for an eleventh byte, so it is refused.
      if (shift == 63 && byte > 1) break;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return refuse(source_, "numero no valido en el bloque de " + std::string(name_));
  }

  // The lowest bit carries the sign, which keeps small negative numbers short: 0, 1, 2, 3 become
  // 0, -1, 1, -2. For 3, the halves are 1 and -1, and 1 ^ -1 is -2.
  outcome<std::int64_t> signed_varint() {
    auto value = varint();
    if (!value) return value.error();
    return static_cast<std::int64_t>(*value >> 1) ^ -static_cast<std::int64_t>(*value & 1);
  }

  // Succeeds when the frame is complete and every byte of it was read.
  outcome<void> check_end() {
    // The last content byte can be delivered before zstd has reported the end of the frame, so one
    // more fill gives it the chance to do so.
    if (at_ == held_ && !ended_) {
      if (auto filled = fill(); !filled) return filled;
    }
    // Three ways to have something left over: unread output, a frame that goes on, or input bytes
    // after the frame's end.
    if (at_ != held_ || !ended_ || in_.pos != in_.size) {
      return refuse(source_, "sobran datos en el bloque de " + std::string(name_));
    }
    return {};
  }

 private:
  // Discards whatever the buffer holds, so it is called only when at_ equals held_. It loops
  // because zstd may take input, such as a frame header, without producing output yet.
  outcome<void> fill() {
    at_ = 0;
    held_ = 0;
    while (held_ == 0 && !ended_) {
      ZSTD_outBuffer out{buffer_.get(), chunk_bytes, 0};
      const std::size_t in_before = in_.pos;
      const std::size_t left = ZSTD_decompressStream(context_.get(), &out, &in_);
      if (ZSTD_isError(left)) {
        return refuse(source_, "datos zstd no validos en el bloque de " + std::string(name_));
      }
      held_ = out.pos;
      // Zero means the frame is complete and fully flushed. Later calls then leave the buffer
      // empty, even if input remains.
      if (left == 0) {
        ended_ = true;
      } else if (out.pos == 0 && in_.pos == in_before) {
        // No input taken and no output made in an unfinished frame means the input has run out;
        // without this exit the loop would never end.
        return refuse(source_, "el bloque de " + std::string(name_) + " termina antes de tiempo");
      }
    }
    return {};
  }

  struct decompressor_freer {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  };
  std::unique_ptr<ZSTD_DCtx, decompressor_freer> context_;
  ZSTD_inBuffer in_;
  const std::string& source_;
  const char* name_;
  std::unique_ptr<unsigned char[]> buffer_;
  // The unread bytes of buffer_ are those from at_ up to held_.
  std::size_t at_ = 0;
  std::size_t held_ = 0;
  bool ended_ = false;
};

// The old program on disk, as the reference scan reads it.
class file_source : public pe::byte_source {
 public:
  outcome<void> open(const std::string& path) { return file_.open(path); }
  std::uint64_t size() const override { return file_.size(); }
  outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size) override {
    return file_.read(at, out, size);
  }

 private:
  old_file file_;
};

// Reads a count, then for each run its distance from the previous start and its signed shift.
// Distances 4096 and 512 give runs starting at 4096 and 4608. It must be the first reader of the
// control frame, and leaves it at the first step.
outcome<void> read_map(frame_reader& control, pe::address_map& map, const std::string& source) {
  auto count = control.varint();
  if (!count) return count.error();
  // Checked before the reserve below, so that a false count cannot ask for a huge allocation.
  if (*count > runs_max) return refuse(source, "el mapa de direcciones es demasiado grande");
  std::uint64_t address = 0;
  map.runs.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto distance = control.varint();
    if (!distance) return distance.error();
    auto shift = control.signed_varint();
    if (!shift) return shift.error();
    // Runs are strictly increasing 32-bit addresses.
    if ((i > 0 && *distance == 0) || *distance > 0xFFFFFFFFu - address) {
      // The first distance may be 0, for a run that starts at address 0; later ones may not.
      // Comparing with the space left below 2^32 avoids an overflowing sum.
      return refuse(source, "el mapa de direcciones no esta ordenado");
    }
    address += *distance;
    // The shift is kept modulo 2^32: -16 becomes 0xFFFFFFF0, and adding it to an address wraps to
    // the right result.
    map.runs.emplace_back(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(*shift));
  }
  return {};
}

}  // namespace

namespace pe {

// Uses the last run that starts at or before the address; a run reaches up to the next one's
// start. With runs (0x1000, +0x10) and (0x2000, +0x40), 0x0FFF stays, 0x1FFF becomes 0x200F and
// 0x2000 becomes 0x2040. The binary search relies on the order read_map enforces.
std::uint32_t address_map::operator()(std::uint32_t address) const {
  auto after =
      std::upper_bound(runs.begin(), runs.end(), address,
                       [](std::uint32_t value, const std::pair<std::uint32_t, std::uint32_t>& run) {
                         return value < run.first;
                       });
  if (after == runs.begin()) return address;
  return address + std::prev(after)->second;
}

// Moves every entry of the relocation table through the map and rebuilds the page blocks from the
// result, since moved entries may change page.
outcome<predicted_table> predict_relocations(byte_source& file, const image& program,
                                             const address_map& map) {
  predicted_table table;
  if (program.relocations_size == 0 || program.relocations_size > relocations_max_bytes ||
      !program.offset_of(program.relocations_at, program.relocations_size, table.at)) {
    // With no bytes in the table, predict overlays nothing and the old bytes stand.
    return table;
  }
  std::vector<unsigned char> old(program.relocations_size);
  if (auto read = file.read(table.at, old.data(), old.size()); !read) return read.error();
  std::vector<std::uint64_t> entries;  // address << 4 | type
  for (std::size_t block = 0; old.size() - block >= 8;) {
    const std::uint32_t page = u32(&old[block]);
    const std::uint32_t size = u32(&old[block + 4]);
    // A size below 8 does not even cover the block's header, and 0 would keep the loop in place.
    // Parsing stops there and keeps the entries found so far.
    if (size < 8 || size > old.size() - block) break;
    for (std::size_t entry = block + 8; entry + 2 <= block + size; entry += 2) {
      const unsigned value = old[entry] | old[entry + 1] << 8;
      // Type 0 is padding. It is dropped because the rebuilt blocks get padding of their own.
      if ((value >> 12) == 0) continue;
      // With page 0x1000 and value 0xA010, the address is 0x1010 and the type 10. A shift of
      // 0x2000 makes that 0x3010, packed as 0x3010A.
      const std::uint32_t address = map(page + (value & 0xFFF));
      entries.push_back(std::uint64_t{address} << 4 | (value >> 12));
    }
    block += size;
  }
  // Runs with different shifts can change the order of addresses. The grouping below needs entries
  // of one page side by side.
  std::sort(entries.begin(), entries.end());
  table.bytes.reserve(old.size());
  for (std::size_t i = 0; i < entries.size();) {
    const std::uint32_t page = static_cast<std::uint32_t>(entries[i] >> 4) & ~0xFFFu;
    const std::size_t header = table.bytes.size();
    // Leaves room for the header, whose size field is filled once the entries are in. It is
    // reached by index because growing the vector may move its bytes.
    table.bytes.resize(header + 8);
    put32(&table.bytes[header], page);
    for (; i < entries.size() && (static_cast<std::uint32_t>(entries[i] >> 4) & ~0xFFFu) == page;
         ++i) {
      // Back to the table's form, type above page offset: 0x3010A gives 0xA010.
      const unsigned value =
          static_cast<unsigned>((entries[i] & 0xF) << 12 | (entries[i] >> 4 & 0xFFF));
      table.bytes.push_back(static_cast<unsigned char>(value));
      table.bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    // Blocks are kept to multiples of 4 bytes: three entries make 8 + 6 = 14, padded to 16.
    if ((table.bytes.size() - header) % 4 != 0) table.bytes.resize(table.bytes.size() + 2, 0);
    put32(&table.bytes[header + 4], static_cast<std::uint32_t>(table.bytes.size() - header));
  }
  // The prediction covers exactly the old table's bytes, so a longer rebuild is cut and a shorter
  // one filled with zeros.
  table.bytes.resize(old.size(), 0);
  return table;
}

// Maps the begin, end and unwind addresses of each 12-byte entry in place. Entries keep their old
// order, and leftover bytes too few for an entry stay as read.
outcome<predicted_table> predict_exceptions(byte_source& file, const image& program,
                                            const address_map& map) {
  predicted_table table;
  if (program.exceptions_size < 12 || program.exceptions_size > relocations_max_bytes ||
      !program.offset_of(program.exceptions_at, program.exceptions_size, table.at)) {
    return table;
  }
  table.bytes.resize(program.exceptions_size);
  if (auto read = file.read(table.at, table.bytes.data(), table.bytes.size()); !read) {
    return read.error();
  }
  for (std::size_t entry = 0; table.bytes.size() - entry >= 12; entry += 12) {
    unsigned char* p = &table.bytes[entry];
    const std::uint32_t begin = u32(p), end = u32(p + 4), unwind = u32(p + 8);
    put32(p, map(begin));
    // The end is one past the last byte and may already belong to the next run, so the last byte
    // is mapped instead. For end 0x1100, with a run of shift +0x20 starting there and no shift
    // before it, this gives 0x1100 and not 0x1120. An empty or reversed range has no last byte to
    // map.
    put32(p + 4, end > begin ? map(end - 1) + 1 : map(end));
    put32(p + 8, map(unwind));
  }
  return table;
}

// Writes to `out` the prediction for [at, at + size). `raw` holds old bytes from raw_at on and
// must also cover the references that straddle either edge, so that a byte comes out the same
// however the file is split into chunks.
void predict(const image& program, const references& found, const address_map& map,
             const predicted_tables& tables, const unsigned char* raw, std::uint64_t raw_at,
             std::uint64_t at, std::size_t size, unsigned char* out) {
  std::memcpy(out, raw + (at - raw_at), size);
  const std::uint64_t end = at + size;
  const unsigned absolute_width = program.wide ? 8 : 4;
  // An 8-byte reference that starts 7 bytes before `at` still has its last byte inside, hence the
  // early start.
  for (std::uint64_t field = found.next(at >= reach ? at - reach : 0, end); field < end;
       field = found.next(field + 1, end)) {
    unsigned char value[8];
    unsigned width;
    const unsigned char* old = raw + (field - raw_at);
    if (references::test(found.relative, field)) {
      width = 4;
      std::uint32_t address = 0;
      program.address_of(field, address);
      // The stored distance counts from the end of the 4-byte field. A field at 0x1000 holding
      // 0xFC points to 0x1100; if only the target moves, by 0x20, the new value is 0x1120 - 0x1000
      // - 4 = 0x11C. When both ends move alike it is unchanged.
      const std::uint32_t target = address + 4 + u32(old);
      put32(value, map(target) - map(address) - 4);
    } else {
      width = absolute_width;
      const std::uint64_t written = program.wide ? u64(old) : u32(old);
      // A value below the base wraps to a huge number, so the one test that follows catches values
      // on both sides of the 32-bit range, and they are kept unchanged.
      const std::uint64_t into = written - program.base;
      if (into > 0xFFFFFFFFu) {
        std::memcpy(value, old, width);
      } else {
        const auto target = static_cast<std::uint32_t>(into);
        const std::uint32_t shift = map(target) - target;
        if (program.wide) {
          // The shift is sign-extended first: 0xFFFFFFF0 must subtract 16 here, not add almost 4
          // GiB.
          put64(value, written + static_cast<std::uint64_t>(static_cast<std::int32_t>(shift)));
        } else {
          put32(value, static_cast<std::uint32_t>(written) + shift);
        }
      }
    }
    // Only the part inside the chunk is copied. With `at` 100 and an 8-byte field at 96, bytes 4
    // to 7 of the value go to the start of `out`.
    const std::uint64_t first = std::max(field, at);
    const std::uint64_t last = std::min<std::uint64_t>(field + width, end);
    if (first < last) {
      std::memcpy(out + (first - at), value + (first - field),
                  static_cast<std::size_t>(last - first));
    }
  }
  // Tables go last, so they override any reference predicted within their bytes.
  for (const predicted_table& table : tables) {
    const std::uint64_t first = std::max(table.at, at);
    const std::uint64_t last = std::min<std::uint64_t>(table.at + table.bytes.size(), end);
    if (first < last) {
      std::memcpy(out + (first - at), table.bytes.data() + (first - table.at),
                  static_cast<std::size_t>(last - first));
    }
  }
}

}  // namespace pe

pe_patch_decoder::pe_patch_decoder(const std::string& source, std::uint64_t max_output)
    : source_(source), max_output_(max_output) {}

outcome<void> pe_patch_decoder::feed(const unsigned char* data, std::size_t size) {
  // The stored size never passes the cap, so this subtraction cannot wrap. The refused block is
  // not stored, and the flag makes apply fail too until restart.
  if (size > pe_patch_max_bytes - patch_.size()) {
    over_cap_ = true;
    return failure{cause::too_large, "No se pudo reconstruir la version a partir de " + source_ +
                                         ": el parche supera " +
                                         std::to_string(pe_patch_max_bytes) + " bytes."};
  }
  patch_.insert(patch_.end(), data, data + size);
  return {};
}

void pe_patch_decoder::restart() {
  patch_.clear();
  over_cap_ = false;
}

// Leaves the gathered patch unchanged. Output and observer receive bytes before the final digest
// is compared, so after a failure whatever they got must be discarded.
outcome<void> pe_patch_decoder::apply(const std::string& old_path, std::FILE* output,
                                      const std::string& output_path,
                                      chunk_observer observer) const {
  if (over_cap_) {
    return failure{cause::too_large, "No se pudo reconstruir la version a partir de " + source_ +
                                         ": el parche supera " +
                                         std::to_string(pe_patch_max_bytes) + " bytes."};
  }
  if (patch_.size() < pe_patch_header_size) {
    return refuse(source_, "el archivo termina antes de tiempo (archivo truncado)");
  }
  const unsigned char* header = patch_.data();
  if (std::memcmp(header, pe_patch_kind, pe_patch_kind_size) != 0) {
    return refuse(source_, "no es un parche de programa de Windows");
  }
  if ((header[6] | header[7] << 8) != pe_patch_version) {
    return refuse(source_, "version de formato desconocida");
  }
  const std::uint8_t kinds = header[8];
  for (int i = 9; i < 16; ++i) {
    // The reserved bytes must be zero, and `kinds` may hold no bit outside scan_all.
    if (header[i] != 0 || (kinds & ~pe::scan_all) != 0) {
      return refuse(source_, "cabecera no valida");
    }
  }
  // The header holds the old size at 16 and its digest at 24, the new size at 56 and its digest at
  // 64, then three frame sizes from 96.
  const std::uint64_t old_size = u64(header + 16);
  const std::uint64_t total = u64(header + 56);
  if (total > max_output_) {
    return failure{cause::too_large, "No se pudo reconstruir la version a partir de " + source_ +
                                         ": el resultado supera el tamano maximo de " +
                                         std::to_string(max_output_) + " bytes."};
  }
  const std::uint64_t frames[3] = {u64(header + 96), u64(header + 104), u64(header + 112)};
  // Taking each size off the room left avoids a sum that could overflow: with 100 bytes of room,
  // frames of 60 and 50 fail at the second, as only 40 remain.
  std::uint64_t room = patch_.size() - pe_patch_header_size;
  for (const std::uint64_t frame : frames) {
    if (frame > room) return refuse(source_, "la cabecera indica bloques fuera del parche");
    room -= frame;
  }
  if (room != 0) return refuse(source_, "sobran datos tras el ultimo bloque");

  // The old program: its size and digest first, so that a patch made from
  // another file stops here.
  file_source old;
  if (auto opened = old.open(old_path); !opened) return opened;
  if (old.size() != old_size) {
    return refuse(source_, "no corresponde a " + old_path + " (otro tamano)");
  }
  if (old_size > pe_patch_old_max_bytes) {
    return refuse(source_,
                  old_path + " supera " + std::to_string(pe_patch_old_max_bytes) + " bytes");
  }
  // Has room for a full chunk plus the reach on both sides, which read_predicted needs.
  std::unique_ptr<unsigned char[]> raw(new unsigned char[chunk_bytes + 2 * reach]);
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[chunk_bytes]);
  {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    for (std::uint64_t at = 0; at < old_size;) {
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, old_size - at));
      if (auto read = old.read(at, raw.get(), size); !read) return read;
      crypto_generichash_update(&state, raw.get(), size);
      at += size;
    }
    unsigned char digest[32];
    crypto_generichash_final(&state, digest, sizeof digest);
    if (sodium_memcmp(digest, header + 24, sizeof digest) != 0) {
      return refuse(source_, "no corresponde a " + old_path + " (otro contenido)");
    }
  }
  auto program = pe::read_image(old, old_path);
  if (!program) return refuse_because(source_, program.error());
  // The kinds come from the patch because the prediction must blend in the same references its
  // maker used; a different set would give other bytes and fail the final digest.
  auto found = pe::find_references(old, *program, kinds, old_path);
  if (!found) return refuse_because(source_, found.error());

  const unsigned char* frame_at = patch_.data() + pe_patch_header_size;
  frame_reader control(frame_at, frames[0], source_, "control");
  frame_reader diff(frame_at + frames[0], frames[1], source_, "diferencias");
  frame_reader extra(frame_at + frames[0] + frames[1], frames[2], source_, "datos nuevos");
  for (frame_reader* frame : {&control, &diff, &extra}) {
    if (auto opened = frame->open(); !opened) return opened;
  }
  pe::address_map map;
  if (auto read = read_map(control, map, source_); !read) return read;
  pe::predicted_tables tables;
  // Both tables are predicted whole before any step, since relocation entries may move anywhere
  // within theirs.
  for (auto predictor : {pe::predict_relocations, pe::predict_exceptions}) {
    auto table = predictor(old, *program, map);
    if (!table) return refuse_because(source_, table.error());
    tables.push_back(std::move(*table));
  }

  crypto_generichash_state produced;
  crypto_generichash_init(&produced, nullptr, 0, 32);
  // Every output byte passes through here, so the hash and the observer see exactly what was
  // written, in order.
  const auto emit = [&](std::size_t size) -> outcome<void> {
    // Cleared so that an earlier error is not reported as this one; a short write that sets
    // nothing is reported as EIO.
    errno = 0;
    if (std::fwrite(bytes.get(), 1, size, output) != size) {
      return failure{cause::file, "No se pudo escribir en " + output_path + ": " +
                                      describe_error(errno != 0 ? errno : EIO) + "."};
    }
    crypto_generichash_update(&produced, bytes.get(), size);
    if (observer.observe) observer.observe(observer.context, bytes.get(), size);
    return {};
  };
  std::unique_ptr<unsigned char[]> predicted(new unsigned char[chunk_bytes]);
  // The prediction of the old file's [at, at + size), size <= chunk_bytes.
  const auto read_predicted = [&](std::uint64_t at, std::size_t size) -> outcome<void> {
    // The window is clipped at both ends of the file: for `at` 3 it starts at 0.
    const std::uint64_t raw_at = at >= reach ? at - reach : 0;
    const std::uint64_t raw_end = std::min<std::uint64_t>(old_size, at + size + reach);
    if (auto read = old.read(raw_at, raw.get(), static_cast<std::size_t>(raw_end - raw_at));
        !read) {
      return read;
    }
    pe::predict(*program, *found, map, tables, raw.get(), raw_at, at, size, predicted.get());
    return {};
  };

  std::uint64_t written = 0;
  std::uint64_t old_at = 0;
  // Every step but the first writes something; more steps than bytes would
  // be work that the output cap does not bound.
  std::uint64_t steps = 0;
  while (written < total) {
    if (++steps > total + 1) return refuse(source_, "el bloque de control tiene demasiados pasos");
    auto add = control.varint();
    if (!add) return add.error();
    auto insert = control.varint();
    if (!insert) return insert.error();
    auto seek = control.signed_varint();
    if (!seek) return seek.error();
    if (*add > total - written)
      return refuse(source_, "un paso escribe mas alla del tamano anunciado");
    // The first test keeps the subtraction in the second from wrapping.
    if (*add > old_size || old_at > old_size - *add) {
      return refuse(source_, "un paso lee fuera de " + old_path);
    }
    for (std::uint64_t left = *add; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_bytes));
      if (auto read = diff.read(bytes.get(), size); !read) return read;
      if (auto read = read_predicted(old_at, size); !read) return read;
      // Bytes add modulo 256: a predicted 0xFF with a difference of 2 gives 1.
      for (std::size_t i = 0; i < size; ++i) bytes[i] += predicted[i];
      if (auto emitted = emit(size); !emitted) return emitted;
      left -= size;
      old_at += size;
    }
    written += *add;
    if (*insert > total - written) {
      return refuse(source_, "un paso escribe mas alla del tamano anunciado");
    }
    for (std::uint64_t left = *insert; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_bytes));
      if (auto read = extra.read(bytes.get(), size); !read) return read;
      if (auto emitted = emit(size); !emitted) return emitted;
      left -= size;
    }
    written += *insert;
    // Only positions inside the old file are meaningful; the next add checks.
    const std::int64_t moved = *seek;
    // The size of a backward move is computed as -(moved + 1) + 1 because negating the lowest
    // 64-bit value would overflow; for -5 it is 4 + 1. A move to exactly the end of the old file
    // is allowed.
    if ((moved < 0 && static_cast<std::uint64_t>(-(moved + 1)) + 1 > old_at) ||
        (moved > 0 && static_cast<std::uint64_t>(moved) > old_size - old_at)) {
      return refuse(source_, "un paso lee fuera de " + old_path);
    }
    // A negative move wraps when cast, and the unsigned sum wraps back: 100 with -5 gives 95.
    old_at += static_cast<std::uint64_t>(moved);
  }
  // Reaching the announced size is not enough: a frame with unused content means the patch and its
  // header disagree.
  for (frame_reader* frame : {&control, &diff, &extra}) {
    if (auto ended = frame->check_end(); !ended) return ended;
  }
  unsigned char digest[32];
  crypto_generichash_final(&produced, digest, sizeof digest);
  if (sodium_memcmp(digest, header + 64, sizeof digest) != 0) {
    return refuse(source_, "el resultado no es el archivo que el parche anuncia");
  }
  return {};
}

}  // namespace zul
