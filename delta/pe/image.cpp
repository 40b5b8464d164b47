/*
 * Turns a Windows program's headers into a checked list of sections, then marks the bytes of the
 * file where stored addresses start. find_references takes the image that read_image built and
 * fills two bitmaps, one for absolute and one for relative fields. The relocation pass runs first,
 * because the later passes drop a candidate that touches an absolute field already marked. Unwind
 * records come next and the opcode scan of the code sections last. Callers then walk both bitmaps
 * together through references::next. The result depends on the order of the passes and on each
 * accept or reject rule, so a change to either changes which fields are found.
 */
#include "delta/pe/image.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "delta/messages.h"
#include "delta/pe/little_endian.h"

namespace zul::pe {
namespace {

constexpr std::uint16_t machine_x86 = 0x14c;
constexpr std::uint16_t machine_x64 = 0x8664;
constexpr std::uint16_t magic_pe32 = 0x10b;
constexpr std::uint16_t magic_pe32_plus = 0x20b;
constexpr std::uint32_t executable = 0x20000000;
constexpr std::uint32_t contains_code = 0x20;
// The loader takes at most 96 sections.
constexpr std::uint16_t sections_max = 96;
// The headers and the whole section table must lie within this many bytes from the start of the
// file; read_image refuses a program whose table runs past it.
constexpr std::size_t headers_max = 4096;
// Must stay above the 8 bytes by which chunks overlap, or the scan in mark_relative would not
// advance.
constexpr std::size_t scan_chunk = 64u << 10;

failure refuse(const std::string& name, const char* why) {
  return failure{cause::decode, delta_text::not_a_program(name, why)};
}

std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The caller keeps `at` below the file size. Bit 70, for example, is bit 6 of word 1.
void set_bit(std::vector<std::uint64_t>& bits, std::uint64_t at) {
  bits[at >> 6] |= std::uint64_t{1} << (at & 63);
}

// True when a field of `width` bytes at `at` would overlap one of the
// absolute fields already marked, each `absolute_width` long.
bool overlaps_absolute(const references& found, std::uint64_t at, unsigned width,
                       unsigned absolute_width) {
  // An absolute field that starts up to absolute_width - 1 bytes earlier still covers `at`. With
  // at = 100, width 4 and 8-byte absolutes, the starts 93 to 103 are tested. Near the start of the
  // file the lower bound stops at 0 instead of wrapping.
  const std::uint64_t first = at >= absolute_width - 1 ? at - (absolute_width - 1) : 0;
  const std::uint64_t end = std::min(found.size, at + width);
  for (std::uint64_t i = first; i < end; ++i) {
    if (references::test(found.absolute, i)) return true;
  }
  return false;
}

bool inside(const section& s, std::uint32_t address) {
  // Takes the larger size, so addresses in memory that has no bytes in the file, such as zeroed
  // data, still count as inside. image::offset_of is stricter and accepts only bytes the file
  // holds.
  const std::uint32_t span = std::max(s.span, s.file_size);
  return address >= s.address && address - s.address < span;
}

bool lands_in_code(const image& program, std::uint32_t address) {
  for (const section& s : program.sections) {
    if (s.code && inside(s, address)) return true;
  }
  return false;
}

bool lands_in_image(const image& program, std::uint32_t address) {
  for (const section& s : program.sections) {
    if (inside(s, address)) return true;
  }
  return false;
}

bool offset_of(const image& program, std::uint32_t address, std::uint32_t size,
               std::uint64_t& offset) {
  return program.offset_of(address, size, offset);
}

// What each byte may start, as bits: a call or jmp rel32, the 0F of a jcc
// rel32, a REX prefix, an opcode whose ModRM byte may name [rip + disp32]
// with nothing after the displacement (mov, lea, the arithmetic and compare
// forms, test, xchg, movsxd), the FF of an indirect call or jmp.
enum : unsigned char { call_jmp = 1, jcc = 2, rex = 4, rip_op = 8, indirect = 16 };
// A byte carries at most one bit, so the masked value that candidate() switches on is either zero
// or exactly one of its case labels.
struct opcode_table {
  unsigned char kind[256] = {};
  constexpr opcode_table() {
    kind[0xE8] = kind[0xE9] = call_jmp;
    kind[0x0F] = jcc;
    for (int b = 0x40; b < 0x50; ++b) kind[b] = rex;
    for (int b : {0x01, 0x03, 0x09, 0x0B, 0x21, 0x23, 0x29, 0x2B, 0x31, 0x33, 0x39, 0x3B, 0x63,
                  0x85, 0x87, 0x89, 0x8B, 0x8D}) {
      kind[b] = rip_op;
    }
    kind[0xFF] = indirect;
  }
};
constexpr opcode_table opcodes;

// The bits of opcode_table that `kinds` (scan flags) looks for.
unsigned char opcode_mask(std::uint8_t kinds, bool wide) {
  unsigned char mask = 0;
  if ((kinds & static_cast<std::uint8_t>(scan::branches)) != 0) mask |= call_jmp | jcc;
  // Only 64-bit code has these operands: in 32-bit code 0x40 to 0x4F are whole instructions, and
  // the same ModRM form names an absolute address.
  if (wide && (kinds & static_cast<std::uint8_t>(scan::rip_relative)) != 0) {
    mask |= rex | rip_op | indirect;
  }
  return mask;
}

// The candidate relative field of the instruction that may start at `p`
// (`avail` bytes readable): its distance from `p`, or 0 for none. `code`
// tells whether its target must be code or anything in the image.
unsigned candidate(const unsigned char* p, std::size_t avail, unsigned char mask, bool& code) {
  code = true;
  switch (opcodes.kind[p[0]] & mask) {
    case call_jmp:
      return avail >= 5 ? 1 : 0;
    case jcc:
      // The second opcode byte must be 0x80 to 0x8F; the displacement follows the two opcode
      // bytes.
      return avail >= 6 && (p[1] & 0xF0) == 0x80 ? 2 : 0;
    case rex:
      code = false;
      // The mask drops the register bits of ModRM and leaves mode 00 with r/m 101, which means
      // [rip + disp32]. In 48 8B 0D the last byte gives 0x0D & 0xC7 = 0x05, so the field starts 3
      // bytes in. When this fails, the scan moves on one byte and judges the opcode without its
      // prefix.
      return avail >= 7 && (opcodes.kind[p[1]] & rip_op) != 0 && (p[2] & 0xC7) == 0x05 ? 3 : 0;
    case rip_op:
      code = false;
      return avail >= 6 && (p[1] & 0xC7) == 0x05 ? 2 : 0;
    case indirect:
      code = false;
      // FF 15 is a call and FF 25 a jmp through a pointer at [rip + disp32].
      return avail >= 6 && (p[1] == 0x15 || p[1] == 0x25) ? 2 : 0;
    default:
      return 0;
  }
}

outcome<void> mark_relocations(byte_source& file, const image& program, references& found,
                               const std::string& name) {
  if (program.relocations_size == 0) return {};
  // Checked before the table is allocated, since the size comes straight from the file.
  if (program.relocations_size > relocations_max_bytes) {
    return refuse(name, delta_text::relocations_too_large);
  }
  std::uint64_t at;
  if (!offset_of(program, program.relocations_at, program.relocations_size, at)) {
    return refuse(name, delta_text::relocations_outside);
  }
  std::vector<unsigned char> table(program.relocations_size);
  if (auto read = file.read(at, table.data(), table.size()); !read) return read;
  const unsigned width = program.wide ? 8 : 4;
  // The relocation types for a full address: 10 for 8 bytes, 3 for 4 bytes. Other types, including
  // the padding entries of type 0, are skipped.
  const unsigned wanted = program.wide ? 10 : 3;
  // `block` never passes the end of the table, because each size is checked against what remains;
  // the subtraction therefore cannot wrap.
  for (std::size_t block = 0; table.size() - block >= 8;) {
    const std::uint32_t page = u32(&table[block]);
    const std::uint32_t size = u32(&table[block + 4]);
    // A block shorter than its own header ends the table, as for the loader.
    if (size < 8 || size > table.size() - block) break;
    for (std::size_t entry = block + 8; entry + 2 <= block + size; entry += 2) {
      const std::uint16_t value = u16(&table[entry]);
      if ((value >> 12) != wanted) continue;
      // The top 4 bits are the type and the low 12 the place in the page: 0xA123 in page 0x1000 is
      // type 10 at 0x1123.
      const std::uint32_t address = page + (value & 0xFFF);
      std::uint64_t field;
      // A sum below `page` has wrapped past 32 bits. The field must also lie wholly in one
      // section's file bytes.
      if (address < page || !offset_of(program, address, width, field)) continue;
      // Of duplicate or overlapping entries the first in table order wins.
      if (overlaps_absolute(found, field, width, width)) continue;
      set_bit(found.absolute, field);
    }
    block += size;
  }
  return {};
}

// The function pointer of every record of an .eh_frame section: a chain of
// length-prefixed records, each either a common entry (id 0) or a frame
// entry whose third word points, relative to itself, at its function.
outcome<void> mark_unwind(byte_source& file, const image& program, const section& s,
                          references& found) {
  const unsigned absolute_width = program.wide ? 8 : 4;
  const std::uint64_t end = std::uint64_t{s.file_at} + s.file_size;
  // Twelve bytes hold the three words read here: length, id and function pointer.
  for (std::uint64_t at = s.file_at; end - at >= 12;) {
    unsigned char head[12];
    if (auto read = file.read(at, head, sizeof head); !read) return read;
    const std::uint32_t length = u32(head);
    // The length does not count its own 4 bytes. A zero terminator ends the walk here, and so does
    // the 0xFFFFFFFF that announces a 64-bit length, as no section is that long.
    if (length < 8 || length > end - at - 4) break;
    const std::uint64_t field = at + 8;
    const std::uint32_t field_address = s.address + static_cast<std::uint32_t>(field - s.file_at);
    // Wraps modulo 2^32, so pointers backwards work: a field at 0x5008 holding 0xFFFFC008 gives
    // 0x1010.
    const std::uint32_t target = field_address + u32(head + 8);
    if (u32(head + 4) != 0 && lands_in_code(program, target) &&
        !overlaps_absolute(found, field, 4, absolute_width) &&
        !references::test(found.relative, field)) {
      set_bit(found.relative, field);
    }
    at += 4 + std::uint64_t{length};
  }
  return {};
}

outcome<void> mark_relative(byte_source& file, const image& program, std::uint8_t kinds,
                            references& found) {
  if ((kinds & static_cast<std::uint8_t>(scan::branches)) != 0) {
    for (const section& s : program.sections) {
      // A section with this name that is also flagged as code is left to the opcode scan below.
      if (s.unwind && !s.code) {
        if (auto marked = mark_unwind(file, program, s, found); !marked) return marked;
      }
    }
  }
  const unsigned absolute_width = program.wide ? 8 : 4;
  const unsigned char mask = opcode_mask(kinds, program.wide);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[scan_chunk]);
  for (const section& s : program.sections) {
    if (!s.code) continue;
    const std::uint64_t end = std::uint64_t{s.file_at} + s.file_size;
    // In chunks that overlap by 8 bytes, so that every candidate is judged
    // with all its bytes at hand, as if the section were read whole.
    for (std::uint64_t held_at = s.file_at; held_at < end;) {
      const auto held =
          static_cast<std::size_t>(std::min<std::uint64_t>(scan_chunk, end - held_at));
      if (auto read = file.read(held_at, buffer.get(), held); !read) return read;
      // The longest candidate takes 7 bytes, so outside the last chunk the final 8 are left for
      // the next read. The last chunk is scanned to its end, where candidate() checks the bytes
      // available.
      const std::size_t stop = held_at + held == end ? held : held - 8;
      const unsigned char* bytes = buffer.get();
      std::size_t j = 0;
      while (j < stop) {
        if ((opcodes.kind[bytes[j]] & mask) == 0) {
          ++j;
          continue;
        }
        bool code;
        const unsigned into = candidate(bytes + j, held - j, mask, code);
        if (into == 0) {
          ++j;
          continue;
        }
        const std::uint64_t field = held_at + j + into;
        const std::uint32_t field_address =
            s.address + static_cast<std::uint32_t>(field - s.file_at);
        // A displacement counts from the end of the instruction, which is the end of the field
        // since nothing follows it. E8 at 0x1000 with displacement 0x20 has its field at 0x1001
        // and its target at 0x1025.
        const std::uint32_t target = field_address + 4 + u32(bytes + j + into);
        const bool lands = code ? lands_in_code(program, target) : lands_in_image(program, target);
        if (!lands || overlaps_absolute(found, field, 4, absolute_width)) {
          // A rejected candidate gives up only one byte, because a real instruction may start
          // inside it.
          ++j;
          continue;
        }
        set_bit(found.relative, field);
        // Continues after the field, so its own bytes are not taken for opcodes.
        j += into + 4;
      }
      // Advances by `j`, not `stop`: an accepted field may reach past `stop`, and the next chunk
      // must begin after it.
      held_at += j;
    }
  }
  return {};
}

}  // namespace

bool image::address_of(std::uint64_t offset, std::uint32_t& address) const {
  for (const section& s : sections) {
    if (offset >= s.file_at && offset - s.file_at < s.file_size) {
      address = s.address + static_cast<std::uint32_t>(offset - s.file_at);
      return true;
    }
  }
  return false;
}

bool image::offset_of(std::uint32_t address, std::uint32_t size, std::uint64_t& offset) const {
  for (const section& s : sections) {
    if (address < s.address) continue;
    // In 64 bits, so that adding `size` cannot wrap.
    const std::uint64_t into = address - s.address;
    if (into + size <= s.file_size) {
      offset = s.file_at + into;
      return true;
    }
  }
  return false;
}

std::uint64_t references::next(std::uint64_t at, std::uint64_t end) const {
  while (at < end) {
    // Shifting drops the bits before `at`. With at = 70 and bit 75 set, word 1 shifted by 6 has 5
    // trailing zeros, and 70 + 5 = 75.
    const std::uint64_t word = (relative[at >> 6] | absolute[at >> 6]) >> (at & 63);
    if (word != 0) {
      std::uint64_t found = at;
#if defined(__GNUC__)
      found += static_cast<std::uint64_t>(__builtin_ctzll(word));
#else
      for (std::uint64_t rest = word; (rest & 1) == 0; rest >>= 1) ++found;
#endif
      // The word may reach beyond `end`, so a hit there is reported as `end`.
      return std::min(found, end);
    }
    // Goes to the first bit of the next word: from 70 to 128.
    at = (at | 63) + 1;
  }
  return end;
}

outcome<image> read_image(byte_source& file, const std::string& name) {
  const std::uint64_t size = file.size();
  unsigned char head[headers_max] = {};
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(size, headers_max));
  if (held < 0x40) return refuse(name, delta_text::program_too_short);
  if (auto read = file.read(0, head, held); !read) return read.error();
  if (head[0] != 'M' || head[1] != 'Z') return refuse(name, delta_text::no_mz);
  const std::uint32_t pe_at = u32(head + 0x3C);
  // The signature, the file header and the optional header's first 112 bytes.
  if (pe_at > held - 24 || held - 24 - pe_at < 112) {
    return refuse(name, delta_text::pe_header_outside);
  }
  const unsigned char* pe = head + pe_at;
  if (std::memcmp(pe, "PE\0\0", 4) != 0) return refuse(name, delta_text::no_pe_signature);
  const std::uint16_t machine = u16(pe + 4);
  const std::uint16_t count = u16(pe + 6);
  const std::uint16_t optional_size = u16(pe + 20);
  const unsigned char* optional = pe + 24;
  const std::uint16_t magic = u16(optional);
  image program;
  if (machine == machine_x86 && magic == magic_pe32) {
    program.wide = false;
  } else if (machine == machine_x64 && magic == magic_pe32_plus) {
    program.wide = true;
  } else {
    return refuse(name, delta_text::not_x86);
  }
  if (count == 0 || count > sections_max) return refuse(name, delta_text::bad_section_count);
  const std::size_t directories_at = program.wide ? 112 : 96;
  // The directory count, read below, is the last 4 bytes before the directories, so the optional
  // header must reach that far.
  if (optional_size < directories_at) return refuse(name, delta_text::optional_header_short);
  const std::size_t table_at = pe_at + 24 + std::size_t{optional_size};
  // This also places the whole optional header within `head`, so the directory reads below need
  // only compare with optional_size.
  if (table_at > held || (held - table_at) / 40 < count) {
    return refuse(name, delta_text::section_table_outside);
  }
  program.base = program.wide ? u64(optional + 24) : u32(optional + 28);
  const std::uint32_t directories = u32(optional + directories_at - 4);
  // The base relocation table is the sixth directory.
  if (directories > 5 && directories_at + 6 * 8 <= optional_size) {
    program.relocations_at = u32(optional + directories_at + 5 * 8);
    program.relocations_size = u32(optional + directories_at + 5 * 8 + 4);
  }
  // The exception table, the fourth, lists every x64 function.
  if (program.wide && directories > 3 && directories_at + 4 * 8 <= optional_size) {
    program.exceptions_at = u32(optional + directories_at + 3 * 8);
    program.exceptions_size = u32(optional + directories_at + 3 * 8 + 4);
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const unsigned char* entry = head + table_at + 40 * std::size_t{i};
    section s;
    s.span = u32(entry + 8);
    s.address = u32(entry + 12);
    s.file_size = u32(entry + 16);
    s.file_at = u32(entry + 20);
    const std::uint32_t flags = u32(entry + 36);
    s.code = (flags & (executable | contains_code)) != 0;
    // The name field has 8 bytes, which cuts .eh_frame short by one letter.
    s.unwind = std::memcmp(entry, ".eh_fram", 8) == 0;
    // Without file bytes the offset means nothing, and a stray value must not fail the check that
    // follows.
    if (s.file_size == 0) s.file_at = 0;
    if (std::uint64_t{s.file_at} + s.file_size > size) {
      return refuse(name, delta_text::section_outside_file);
    }
    // Keeps address arithmetic within a section from wrapping 32 bits.
    if (std::uint64_t{s.address} + std::max(s.span, s.file_size) > 0xFFFFFFFFu) {
      return refuse(name, delta_text::section_outside_space);
    }
    program.sections.push_back(s);
  }
  return program;
}

outcome<references> find_references(byte_source& file, const image& program, std::uint8_t kinds,
                                    const std::string& name) {
  references found;
  found.size = file.size();
  // Rounds up to whole words and adds a spare one: 100 bytes take 3 words.
  const std::size_t words = static_cast<std::size_t>((found.size + 63) / 64 + 1);
  found.relative.assign(words, 0);
  found.absolute.assign(words, 0);
  if ((kinds & static_cast<std::uint8_t>(scan::relocations)) != 0) {
    if (auto marked = mark_relocations(file, program, found, name); !marked) return marked.error();
  }
  if ((kinds & (static_cast<std::uint8_t>(scan::branches) |
                static_cast<std::uint8_t>(scan::rip_relative))) != 0) {
    if (auto marked = mark_relative(file, program, kinds, found); !marked) return marked.error();
  }
  return found;
}

}  // namespace zul::pe
