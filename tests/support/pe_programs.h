// Small Windows programs built byte by byte for the tests of PE patches:
// 32-bit or 64-bit, with calls, jumps, RIP-relative operands, a table of
// function addresses and a base relocation table; and the patch pe-diff's
// code makes between two of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "publisher/pe/make.h"
#include "support/files.h"

namespace zul::test {

// What a synthetic program is made of; a variant changes one thing.
struct shape {
  bool wide = false;
  int functions = 300;
  int grown_function = -1;  // this function gets `grown_by` more bytes of code
  int grown_by = 0;
  int shrunk_function = -1;  // and this one 5 bytes less
  int pointers = 400;        // absolute function addresses in .data, each relocated
  int data_padding = 0;
  std::uint32_t seed = 7;
};

inline void put(std::string& out, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}
inline void append(std::string& out, std::uint64_t value, int width) {
  out.resize(out.size() + width);
  put(out, out.size() - width, value, width);
}
inline std::size_t align_up(std::size_t value, std::size_t to) {
  return (value + to - 1) / to * to;
}

// A program with .text (functions that call one another, branch inside
// themselves and, on x64, load data RIP-relative; on x86 they read data at
// absolute addresses), .data (a table of function addresses) and .reloc.
// The DOS header starts with a shell line, so that the updater's final start
// of ZUL.exe prints which program it was.
inline std::string make_program(const shape& s, const std::string& name = "new") {
  const std::uint64_t base = s.wide ? 0x140000000ull : 0x400000;
  const std::uint32_t text_rva = 0x1000;
  // Function sizes first, then their bytes.
  std::vector<std::size_t> sizes, starts;
  // Each function's filler of its own, so that no code repeats.
  constexpr std::size_t stride = 1024;
  const std::string filler = random_bytes(stride * (s.functions + 1), s.seed);
  std::size_t at = 0;
  for (int f = 0; f < s.functions; ++f) {
    starts.push_back(at);
    std::size_t size =
        16 + static_cast<unsigned char>(filler[f * stride + stride - 1]) + 3 * 19 + 1;
    if (f == s.grown_function) size += s.grown_by;
    if (f == s.shrunk_function) size -= 5;
    sizes.push_back(size);
    at += size;
  }
  const std::size_t text_size = at;
  const std::uint32_t data_rva = static_cast<std::uint32_t>(text_rva + align_up(text_size, 0x1000));
  std::string text;
  std::vector<std::uint32_t> relocated;  // relative addresses of absolute fields
  for (int f = 0; f < s.functions; ++f) {
    const std::size_t begin = text.size();
    const std::size_t body = sizes[f] - 3 * 19 - 1;
    // Filler without bytes the scan looks for, so that what it finds is ours.
    for (std::size_t i = 0; i < body; ++i) {
      unsigned char c = static_cast<unsigned char>(filler[f * stride + i]);
      if (c == 0xE8 || c == 0xE9 || c == 0x0F || c == 0xFF || (c & 0xF0) == 0x40) c = 0x90;
      text.push_back(static_cast<char>(c));
    }
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t here = static_cast<std::uint32_t>(text_rva + text.size());
      const int callee = (f * 7 + k * 13 + 1) % s.functions;
      text.push_back(static_cast<char>(0xE8));
      append(text, text_rva + starts[callee] - (here + 5), 4);
      text += "\x0F\x84";
      append(text, text_rva + begin - (here + 5 + 6), 4);
      if (s.wide) {
        text += "\x48\x8D\x05";
        append(text, data_rva + 8 * ((f + k) % s.pointers) - (here + 5 + 6 + 7), 4);
        text.push_back('\x90');
      } else {
        text.push_back('\xA1');
        relocated.push_back(here + 5 + 6 + 1);
        append(text, base + data_rva + 4 * ((f + k) % s.pointers), 4);
        text += "\x90\x90\x90";
      }
    }
    text.push_back('\xC3');
    EXPECT_EQ(text.size(), begin + sizes[f]);
  }
  const int width = s.wide ? 8 : 4;
  std::string data;
  for (int p = 0; p < s.pointers; ++p) {
    relocated.push_back(static_cast<std::uint32_t>(data_rva + data.size()));
    append(data, base + text_rva + starts[(p * 11) % s.functions], width);
  }
  data += std::string(s.data_padding, '\x55');
  // On x64, the function table: start, end and unwind data (here in .data).
  const std::uint32_t functions_rva =
      static_cast<std::uint32_t>(data_rva + align_up(data.size(), 0x1000));
  std::string functions;
  for (int f = 0; s.wide && f < s.functions; ++f) {
    append(functions, text_rva + starts[f], 4);
    append(functions, text_rva + starts[f] + sizes[f], 4);
    append(functions, data_rva + 8 * (f % s.pointers), 4);
  }
  const std::uint32_t reloc_rva =
      static_cast<std::uint32_t>(functions_rva + align_up(functions.size(), 0x1000));
  // Relocation blocks of one 4 KiB page each.
  std::string reloc;
  std::sort(relocated.begin(), relocated.end());
  for (std::size_t i = 0; i < relocated.size();) {
    const std::uint32_t page = relocated[i] & ~0xFFFu;
    std::string entries;
    for (; i < relocated.size() && (relocated[i] & ~0xFFFu) == page; ++i) {
      append(entries, (s.wide ? 0xA000u : 0x3000u) | (relocated[i] & 0xFFF), 2);
    }
    if (entries.size() % 4 != 0) append(entries, 0, 2);
    append(reloc, page, 4);
    append(reloc, 8 + entries.size(), 4);
    reloc += entries;
  }

  const std::size_t headers = 0x400;
  std::string file(headers, '\0');
  const std::string dos = "MZ=1\necho \" [" + name + " started]\"\nexit 0\n";
  file.replace(0, dos.size(), dos);
  put(file, 0x3C, 0x80, 4);
  std::size_t pe = 0x80;
  file.replace(pe, 4, std::string("PE\0\0", 4));
  put(file, pe + 4, s.wide ? 0x8664 : 0x14c, 2);
  put(file, pe + 6, s.wide ? 4 : 3, 2);
  const std::size_t optional_size = s.wide ? 240 : 224;
  put(file, pe + 20, optional_size, 2);
  put(file, pe + 22, 0x0102, 2);
  const std::size_t optional = pe + 24;
  put(file, optional, s.wide ? 0x20b : 0x10b, 2);
  put(file, optional + 16, text_rva, 4);
  if (s.wide) {
    put(file, optional + 24, base, 8);
  } else {
    put(file, optional + 28, base, 4);
  }
  put(file, optional + 32, 0x1000, 4);
  put(file, optional + 36, 0x200, 4);
  put(file, optional + 56, reloc_rva + align_up(reloc.size(), 0x1000), 4);
  put(file, optional + 60, headers, 4);
  const std::size_t directories = optional + (s.wide ? 112 : 96);
  put(file, directories - 4, 16, 4);
  if (s.wide) {
    put(file, directories + 3 * 8, functions_rva, 4);
    put(file, directories + 3 * 8 + 4, functions.size(), 4);
  }
  put(file, directories + 5 * 8, reloc_rva, 4);
  put(file, directories + 5 * 8 + 4, reloc.size(), 4);
  std::size_t table = optional + optional_size;
  struct part {
    const char* name;
    const std::string* bytes;
    std::uint32_t rva;
    std::uint32_t flags;
  };
  std::vector<part> parts{{".text", &text, text_rva, 0x60000020u},
                          {".data", &data, data_rva, 0xC0000040u}};
  if (s.wide) parts.push_back({".pdata", &functions, functions_rva, 0x40000040u});
  parts.push_back({".reloc", &reloc, reloc_rva, 0x42000040u});
  for (const part& p : parts) {
    const std::size_t raw = align_up(p.bytes->size(), 0x200);
    file.replace(table, std::strlen(p.name), p.name);
    put(file, table + 8, p.bytes->size(), 4);
    put(file, table + 12, p.rva, 4);
    put(file, table + 16, raw, 4);
    put(file, table + 20, file.size(), 4);
    put(file, table + 36, p.flags, 4);
    file += *p.bytes + std::string(raw - p.bytes->size(), '\0');
    table += 40;
  }
  return file;
}

// `s` with `change` made to it.
inline shape with(shape s, void (*change)(shape&)) {
  change(s);
  return s;
}

inline const shape x86{};
inline const shape x64 = with(x86, [](shape& s) { s.wide = true; });

// The PE patch from `old` to `next`, made by pe-diff's code with the
// references of `kinds`; a failure fails the test.
inline std::string make(const std::string& old, const std::string& next,
                        std::uint8_t kinds = pe::scan_all, pe::make_report* report = nullptr,
                        pe::pe_format format = pe::pe_format::steps) {
  const std::vector<unsigned char> a(old.begin(), old.end()), b(next.begin(), next.end());
  auto patch = pe::make_patch(a, b, kinds, report, format);
  if (!patch) {
    ADD_FAILURE() << patch.error().message;
    return {};
  }
  return std::string(patch->begin(), patch->end());
}

}  // namespace zul::test
