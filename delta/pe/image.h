// Windows programs (PE32 and PE32+, x86 and x64) as the PE patch kind sees
// them: their sections, and the places in them that hold the address of
// something else in the program. Those references are found the same way on
// both sides of a patch, the publisher's and the updater's, so the rules here
// are part of the patch format: absolute ones from the base relocation
// table, relative ones (call, jmp and jcc with a 32-bit displacement, and on
// x64 RIP-relative operands) by a scan of the code sections that keeps a
// candidate only when its target lies in the program. Every input is hostile:
// headers, section table and relocation table are bounded and checked before
// use, and what is kept per byte of the file is fixed (two bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "delta/byte_source.h"

namespace zul::pe {

// One section: where it lies in memory (relative to the image base) and in
// the file.
struct section {
  std::uint32_t address;    // virtual address, relative
  std::uint32_t span;       // bytes it takes in memory
  std::uint32_t file_at;    // where its bytes start in the file
  std::uint32_t file_size;  // bytes it has in the file
  bool code;                // executable
  bool unwind;              // .eh_frame: call frame records, each pointing at its function
};

// What the patch needs of a program's headers.
struct image {
  bool wide = false;  // PE32+ (x64): 8-byte absolute addresses, RIP-relative operands
  std::uint64_t base = 0;
  std::vector<section> sections;
  std::uint32_t relocations_at = 0;  // relative address of the base relocation table
  std::uint32_t relocations_size = 0;
  std::uint32_t exceptions_at = 0;  // relative address of the x64 function table (.pdata)
  std::uint32_t exceptions_size = 0;

  // The relative address of the file byte at `offset`, when a section holds it.
  bool address_of(std::uint64_t offset, std::uint32_t& address) const;
  // The file offset of `size` bytes at relative address `address`, when one
  // section holds them all in the file.
  bool offset_of(std::uint32_t address, std::uint32_t size, std::uint64_t& offset) const;
};

// Reads the headers of the program in `file` (named `name` in messages). A
// file that is not a PE32 or PE32+ program for x86 or x64, or whose headers
// or section table reach outside the file, fails with cause::decode.
outcome<image> read_image(byte_source& file, const std::string& name);

// Which references are looked for; a patch names its choice.
enum class scan : std::uint8_t {
  relocations = 1,   // absolute addresses listed by the base relocation table
  branches = 2,      // call, jmp, jcc rel32 whose target is in a code section, and the
                     // function pointer of each .eh_frame record (counted from its
                     // field's end like a rel32: the target is off by four bytes, which
                     // shift alike)
  rip_relative = 4,  // x64 operands [rip + disp32] whose target is in a section
};
inline constexpr std::uint8_t scan_all = 7;

// The references of one file: one bit per byte for where a relative field
// starts and one for where an absolute one does (4 bytes, or 8 in a PE32+
// program). Fields never overlap.
struct references {
  std::uint64_t size = 0;
  std::vector<std::uint64_t> relative;
  std::vector<std::uint64_t> absolute;

  static bool test(const std::vector<std::uint64_t>& bits, std::uint64_t at) {
    return (bits[at >> 6] >> (at & 63) & 1) != 0;
  }
  // The first position at or after `at` and before `end` where either kind
  // starts, or `end`.
  std::uint64_t next(std::uint64_t at, std::uint64_t end) const;
};

// Largest base relocation table read (a 50 MB program has about 1 MB).
inline constexpr std::uint32_t relocations_max_bytes = 16u << 20;

// Finds the references of `program` in `file` that `kinds` (scan flags)
// asks for. A relocation table that lies outside the file or is too large
// fails with cause::decode.
outcome<references> find_references(byte_source& file, const image& program, std::uint8_t kinds,
                                    const std::string& name);

}  // namespace zul::pe
