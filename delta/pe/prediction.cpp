/*
 * Predicts the new program's bytes from the old ones and an address map. The two table predictors
 * each read an old table whole, move its addresses and return either nothing or exactly the old
 * length, so the result can lie over the old table. predict() then works on one stretch at a time:
 * it copies the raw bytes, rewrites the references touching them, and lays the tables on top. It
 * keeps nothing between calls, so the tables must be built beforehand.
 */
#include "delta/pe/prediction.h"

#include <algorithm>
#include <cstring>

#include "delta/pe/little_endian.h"

namespace zul::pe {

outcome<predicted_table> predict_relocations(byte_source& file, const image& program,
                                             const address_map& map) {
  predicted_table table;
  // A table that is absent, too large or not found in the file is no error: it stays empty, and
  // predict() lays nothing over that place.
  if (program.relocations_size == 0 || program.relocations_size > relocations_max_bytes ||
      !program.offset_of(program.relocations_at, program.relocations_size, table.at)) {
    return table;
  }
  std::vector<unsigned char> old(program.relocations_size);
  if (auto read = file.read(table.at, old.data(), old.size()); !read) return read.error();
  std::vector<std::uint64_t> entries;  // address << 4 | type
  for (std::size_t block = 0; old.size() - block >= 8;) {
    const std::uint32_t page = u32(&old[block]);
    const std::uint32_t size = u32(&old[block + 4]);
    // A size of 0 would loop forever and one past the rest would read outside `old`; the entries
    // gathered so far still count.
    if (size < 8 || size > old.size() - block) break;
    for (std::size_t entry = block + 8; entry + 2 <= block + size; entry += 2) {
      const unsigned value = old[entry] | old[entry + 1] << 8;
      if ((value >> 12) == 0) continue;
      // Page 0x3000 with entry 0xA010 is address 0x3010, type 10; shifted by 0x1000 it becomes
      // 0x4010A, so sorting goes by address first.
      const std::uint32_t address = map(page + (value & 0xFFF));
      entries.push_back(std::uint64_t{address} << 4 | (value >> 12));
    }
    block += size;
  }
  std::sort(entries.begin(), entries.end());
  table.bytes.reserve(old.size());
  for (std::size_t i = 0; i < entries.size();) {
    const std::uint32_t page = static_cast<std::uint32_t>(entries[i] >> 4) & ~0xFFFu;
    const std::size_t header = table.bytes.size();
    table.bytes.resize(header + 8);
    put32(&table.bytes[header], page);
    for (; i < entries.size() && (static_cast<std::uint32_t>(entries[i] >> 4) & ~0xFFFu) == page;
         ++i) {
      const unsigned value =
          static_cast<unsigned>((entries[i] & 0xF) << 12 | (entries[i] >> 4 & 0xFFF));
      table.bytes.push_back(static_cast<unsigned char>(value));
      table.bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    // An odd number of entries leaves two bytes over: three take 8 + 6 = 14, padded to 16, and the
    // size written next includes the padding.
    if ((table.bytes.size() - header) % 4 != 0) table.bytes.resize(table.bytes.size() + 2, 0);
    put32(&table.bytes[header + 4], static_cast<std::uint32_t>(table.bytes.size() - header));
  }
  // Moved entries may need more or fewer page headers than before: the excess is cut off, a
  // shortfall filled with zeros.
  table.bytes.resize(old.size(), 0);
  return table;
}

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
    // The end is exclusive and may already belong to the next run: for 0x1000 to 0x1080 with a run
    // shifting by 0x100 from 0x1080, mapping the end itself would give 0x1180, while this keeps
    // 0x1080.
    put32(p + 4, end > begin ? map(end - 1) + 1 : map(end));
    put32(p + 8, map(unwind));
  }
  return table;
}

outcome<predicted_tables> predict_tables(byte_source& file, const image& program,
                                         const address_map& map) {
  predicted_tables tables;
  for (auto predictor : {predict_relocations, predict_exceptions}) {
    auto table = predictor(file, program, map);
    if (!table) return table.error();
    tables.push_back(std::move(*table));
  }
  return tables;
}

void predict(const image& program, const references& found, const address_map& map,
             const predicted_tables& tables, const unsigned char* raw, std::uint64_t raw_at,
             std::uint64_t at, std::size_t size, unsigned char* out) {
  std::memcpy(out, raw + (at - raw_at), size);
  const std::uint64_t end = at + size;
  const unsigned absolute_width = program.wide ? 8 : 4;
  // Starts early because an 8-byte address beginning 7 bytes before `at` still has its last byte
  // in this stretch.
  for (std::uint64_t field = found.next(at >= prediction_reach ? at - prediction_reach : 0, end);
       field < end; field = found.next(field + 1, end)) {
    unsigned char value[8];
    unsigned width;
    const unsigned char* old = raw + (field - raw_at);
    if (references::test(found.relative, field)) {
      width = 4;
      std::uint32_t address = 0;
      program.address_of(field, address);
      // Displacements count from the end of the 4-byte field. At 0x1000, 0x200 means 0x1204; if
      // only the target moves, by 0x100, the new value is 0x1304 - 0x1000 - 4 = 0x300.
      const std::uint32_t target = address + 4 + u32(old);
      put32(value, map(target) - map(address) - 4);
    } else {
      width = absolute_width;
      const std::uint64_t written = program.wide ? u64(old) : u32(old);
      const std::uint64_t into = written - program.base;
      // An address below the base wraps round to a huge value, so this one test catches both
      // sides; such a value is kept as it is.
      if (into > 0xFFFFFFFFu) {
        std::memcpy(value, old, width);
      } else {
        const auto target = static_cast<std::uint32_t>(into);
        const std::uint32_t shift = map(target) - target;
        if (program.wide) {
          // A move backwards by 0x1000 is the shift 0xFFFFF000; without sign extension it would
          // add almost 4 GiB to a 64-bit address.
          put64(value, written + static_cast<std::uint64_t>(static_cast<std::int32_t>(shift)));
        } else {
          put32(value, static_cast<std::uint32_t>(written) + shift);
        }
      }
    }
    // Only the part inside the stretch is written: with `at` 100, an 8-byte field at 97 gives its
    // bytes 3 to 7 to out[0] to out[4].
    const std::uint64_t first = std::max(field, at);
    const std::uint64_t last = std::min<std::uint64_t>(field + width, end);
    if (first < last) {
      std::memcpy(out + (first - at), value + (first - field),
                  static_cast<std::size_t>(last - first));
    }
  }
  // Must come after the references, so that a table's bytes win where both cover the same place.
  for (const predicted_table& table : tables) {
    const std::uint64_t first = std::max(table.at, at);
    const std::uint64_t last = std::min<std::uint64_t>(table.at + table.bytes.size(), end);
    if (first < last) {
      std::memcpy(out + (first - at), table.bytes.data() + (first - table.at),
                  static_cast<std::size_t>(last - first));
    }
  }
}

}  // namespace zul::pe
