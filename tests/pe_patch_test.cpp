// PE patches: made by pe-diff's code from small Windows programs built here
// (32-bit and 64-bit, with calls, jumps, RIP-relative operands and a base
// relocation table), applied by the updater's decoder byte for byte; every
// malformed program or patch refused; and end to end, a PE patch installed by
// the real updater and a bad one passed over for the compressed release.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "delta/pe/make.h"
#include "delta/pe/patch.h"
#include "support/e2e.h"

namespace zul::test {
namespace {

// Checks the patch maker and the decoder against each other without any real executable. A shape
// is turned into the bytes of a program, an old and a new program go to the maker, and the
// resulting patch is applied through temporary files so that its output can be compared with the
// new program. The refusal cases reuse that path but spoil the old program or the patch in
// between, and then look at the cause and at this address in the message. The last test puts the
// same kind of patch on the test server and counts requests to see which download was used.
const std::string source = "http://127.0.0.1/ZUL/121/patches/00.zst";

// What a synthetic program is made of; a variant changes one thing.
struct shape {
  // Chooses x64 with the PE32+ header layout instead of x86 with PE32; field widths, header
  // offsets and the set of sections follow from it.
  bool wide = false;
  // Must be above zero, as must `pointers`: both are used as divisors when targets are picked.
  int functions = 300;
  // At -1 this matches no function index, so nothing is grown; `shrunk_function` works the same
  // way.
  int grown_function = -1;  // this function gets `grown_by` more bytes of code
  int grown_by = 0;
  int shrunk_function = -1;  // and this one 5 bytes less
  int pointers = 400;        // absolute function addresses in .data, each relocated
  // Bytes of 0x55 placed after the address table. They leave the table where it is, but enough of
  // them push the sections behind .data to higher addresses.
  int data_padding = 0;
  // Two shapes with the same seed draw their code from the same filler, so their programs differ
  // by the changed field and not by chance.
  std::uint32_t seed = 7;
};

// Writes the low `width` bytes of `value`, lowest first, over bytes that must already exist:
// 0x1234 with width 2 becomes 34 12. Higher bits are dropped, which is how a negative
// displacement, wrapped around in unsigned arithmetic, ends up as the right 32-bit field.
void put(std::string& out, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}
// Grows the string first, because `put` overwrites and does not extend.
void append(std::string& out, std::uint64_t value, int width) {
  out.resize(out.size() + width);
  put(out, out.size() - width, value, width);
}
// Rounds up to a multiple of `to`, which must not be zero: 0x1234 to 0x1000 gives 0x2000. Zero
// stays zero, so an empty section takes no address space.
std::size_t align_up(std::size_t value, std::size_t to) {
  return (value + to - 1) / to * to;
}

// A program with .text (functions that call one another, branch inside
// themselves and, on x64, load data RIP-relative; on x86 they read data at
// absolute addresses), .data (a table of function addresses) and .reloc.
// The DOS header starts with a shell line, so that the updater's final start
// of ZUL.exe prints which program it was.
std::string make_program(const shape& s, const std::string& name = "new") {
  // The x64 base needs more than 32 bits, so an absolute address there fits only an 8-byte field.
  const std::uint64_t base = s.wide ? 0x140000000ull : 0x400000;
  const std::uint32_t text_rva = 0x1000;
  // Function sizes first, then their bytes.
  std::vector<std::size_t> sizes, starts;
  // Each function's filler of its own, so that no code repeats.
  constexpr std::size_t stride = 1024;
  // Function f draws on its own slice, starting at f * 1024. Growing one function therefore leaves
  // the filler of the others unchanged, although their addresses move.
  const std::string filler = random_bytes(stride * (s.functions + 1), s.seed);
  std::size_t at = 0;
  for (int f = 0; f < s.functions; ++f) {
    starts.push_back(at);
    // The last byte of the slice, 0 to 255, sets the length. With 16 bytes at least of filler,
    // three groups of 19 bytes and the final return, sizes run from 74 to 329 before any growing
    // or shrinking.
    std::size_t size =
        16 + static_cast<unsigned char>(filler[f * stride + stride - 1]) + 3 * 19 + 1;
    // The extra bytes lengthen the filler ahead of the calls. Filler plus growth has to stay
    // within the slice of 1024 bytes, or it would run into the next function's; 271 + 300 is still
    // well inside.
    if (f == s.grown_function) size += s.grown_by;
    if (f == s.shrunk_function) size -= 5;
    sizes.push_back(size);
    at += size;
  }
  const std::size_t text_size = at;
  // Sections start on 4 KiB boundaries, so .data moves only when the code grows or shrinks across
  // one of them.
  const std::uint32_t data_rva = static_cast<std::uint32_t>(text_rva + align_up(text_size, 0x1000));
  std::string text;
  std::vector<std::uint32_t> relocated;  // relative addresses of absolute fields
  // A second pass is needed because calls also go forward: the start of every function has to be
  // known before the first displacement is written.
  for (int f = 0; f < s.functions; ++f) {
    const std::size_t begin = text.size();
    const std::size_t body = sizes[f] - 3 * 19 - 1;
    // Filler without bytes the scan looks for, so that what it finds is ours.
    for (std::size_t i = 0; i < body; ++i) {
      unsigned char c = static_cast<unsigned char>(filler[f * stride + i]);
      // Drops the opcodes of calls and jumps, the 0x0F and 0xFF prefixes and the range 0x40 to
      // 0x4F, which holds the x64 REX prefixes. Otherwise random bytes could look like references
      // and blur what the tests measure.
      if (c == 0xE8 || c == 0xE9 || c == 0x0F || c == 0xFF || (c & 0xF0) == 0x40) c = 0x90;
      text.push_back(static_cast<char>(c));
    }
    // Each group is 19 bytes on both machines: a call of 5, a conditional jump of 6, then 7 + 1 on
    // x64 or 5 + 3 on x86. The size calculation above depends on this, so a changed instruction
    // must be padded to match.
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t here = static_cast<std::uint32_t>(text_rva + text.size());
      // Spreads the targets over the program. Function 0 calls functions 1, 14 and 27, so a call
      // often crosses the place where code was inserted.
      const int callee = (f * 7 + k * 13 + 1) % s.functions;
      text.push_back(static_cast<char>(0xE8));
      // The displacement counts from the end of the 5-byte call, and `here` is the address of its
      // first byte.
      append(text, text_rva + starts[callee] - (here + 5), 4);
      text += "\x0F\x84";
      // Jumps back to the start of the same function. Both ends move together, so this
      // displacement stays the same when code is inserted in an earlier function.
      append(text, text_rva + begin - (here + 5 + 6), 4);
      if (s.wide) {
        text += "\x48\x8D\x05";
        // RIP-relative operands count from the end of the 7-byte instruction, which itself follows
        // the call and the jump. No relocation is recorded, since the distance does not depend on
        // the load address.
        append(text, data_rva + 8 * ((f + k) % s.pointers) - (here + 5 + 6 + 7), 4);
        text.push_back('\x90');
      } else {
        text.push_back('\xA1');
        // The field sits one byte into the instruction, after its opcode: 11 bytes of call and
        // jump, then 1. A relocation has to name the field and not the instruction.
        relocated.push_back(here + 5 + 6 + 1);
        append(text, base + data_rva + 4 * ((f + k) % s.pointers), 4);
        text += "\x90\x90\x90";
      }
    }
    text.push_back('\xC3');
    // Guards the two passes against drifting apart: if the bytes written differ from the planned
    // size, each later start would be wrong.
    EXPECT_EQ(text.size(), begin + sizes[f]);
  }
  const int width = s.wide ? 8 : 4;
  std::string data;
  for (int p = 0; p < s.pointers; ++p) {
    relocated.push_back(static_cast<std::uint32_t>(data_rva + data.size()));
    // Absolute addresses, image base included, so each entry needs the relocation recorded just
    // before it.
    append(data, base + text_rva + starts[(p * 11) % s.functions], width);
  }
  data += std::string(s.data_padding, '\x55');
  // On x64, the function table: start, end and unwind data (here in .data).
  const std::uint32_t functions_rva =
      static_cast<std::uint32_t>(data_rva + align_up(data.size(), 0x1000));
  std::string functions;
  // Entries of 12 bytes, in ascending order because the starts are. On x86 the loop does not run
  // and the string stays empty, so .reloc takes the address .pdata would have had.
  for (int f = 0; s.wide && f < s.functions; ++f) {
    append(functions, text_rva + starts[f], 4);
    append(functions, text_rva + starts[f] + sizes[f], 4);
    append(functions, data_rva + 8 * (f % s.pointers), 4);
  }
  const std::uint32_t reloc_rva =
      static_cast<std::uint32_t>(functions_rva + align_up(functions.size(), 0x1000));
  // Relocation blocks of one 4 KiB page each.
  std::string reloc;
  // The loop below closes a block as soon as the page changes, so unsorted addresses would give
  // several blocks for one page.
  std::sort(relocated.begin(), relocated.end());
  for (std::size_t i = 0; i < relocated.size();) {
    // Clears the low 12 bits: 0x1234 belongs to page 0x1000 and keeps the offset 0x234 for its
    // entry.
    const std::uint32_t page = relocated[i] & ~0xFFFu;
    std::string entries;
    for (; i < relocated.size() && (relocated[i] & ~0xFFFu) == page; ++i) {
      // The top 4 bits give the type, 10 for a 64-bit field and 3 for a 32-bit one, and the rest
      // is the offset in the page. On x86 the address 0x1234 becomes 0x3234.
      append(entries, (s.wide ? 0xA000u : 0x3000u) | (relocated[i] & 0xFFF), 2);
    }
    // Blocks must be a multiple of 4 bytes, so an odd count gets an entry of type 0, which
    // relocates nothing. Three entries take 8 bytes this way, and the block size with its header
    // is 16.
    if (entries.size() % 4 != 0) append(entries, 0, 2);
    append(reloc, page, 4);
    append(reloc, 8 + entries.size(), 4);
    reloc += entries;
  }

  const std::size_t headers = 0x400;
  std::string file(headers, '\0');
  // MZ=1 is both the DOS signature and a valid shell assignment, and exit stops the shell before
  // it reaches binary bytes. The text has to end before offset 0x3C, where the next line writes;
  // that leaves room for a name of up to 29 bytes.
  const std::string dos = "MZ=1\necho \" [" + name + " started]\"\nexit 0\n";
  file.replace(0, dos.size(), dos);
  put(file, 0x3C, 0x80, 4);
  std::size_t pe = 0x80;
  file.replace(pe, 4, std::string("PE\0\0", 4));
  put(file, pe + 4, s.wide ? 0x8664 : 0x14c, 2);
  put(file, pe + 6, s.wide ? 4 : 3, 2);
  // The fixed part, 112 or 96 bytes, plus 16 directories of 8 bytes.
  const std::size_t optional_size = s.wide ? 240 : 224;
  put(file, pe + 20, optional_size, 2);
  put(file, pe + 22, 0x0102, 2);
  const std::size_t optional = pe + 24;
  put(file, optional, s.wide ? 0x20b : 0x10b, 2);
  put(file, optional + 16, text_rva, 4);
  if (s.wide) {
    put(file, optional + 24, base, 8);
  } else {
    // PE32 has one more 4-byte field before the image base, so the base starts 4 bytes later than
    // in PE32+ and is half as wide.
    put(file, optional + 28, base, 4);
  }
  put(file, optional + 32, 0x1000, 4);
  put(file, optional + 36, 0x200, 4);
  // The size of the loaded image: the end of the last section, rounded up to a whole page.
  put(file, optional + 56, reloc_rva + align_up(reloc.size(), 0x1000), 4);
  put(file, optional + 60, headers, 4);
  const std::size_t directories = optional + (s.wide ? 112 : 96);
  // The number of directories stands directly before the first of them.
  put(file, directories - 4, 16, 4);
  if (s.wide) {
    // Directory 3 is the exception table, which on x64 is the function table; directory 5 below is
    // the base relocation table.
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
  // Sections are listed by rising address, and the number of entries must agree with the count
  // written in the COFF header above, 4 on x64 and 3 on x86. The entries point to local strings,
  // which outlive the loop.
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
    // The current end of the file is where this section's bytes will go, so the offset has to be
    // written before they are appended. It stays a multiple of 0x200, since the headers and each
    // padded section are.
    put(file, table + 20, file.size(), 4);
    put(file, table + 36, p.flags, 4);
    file += *p.bytes + std::string(raw - p.bytes->size(), '\0');
    table += 40;
  }
  return file;
}

// `output` is read back once both feeds have succeeded, even if applying then fails, so check
// `result` before relying on it.
struct applied {
  outcome<void> result;
  std::string output;
};

// On failure records a test failure and returns an empty string, so callers need no check of their
// own. `kinds` selects the references to normalise, and 0 turns that off.
std::string make(const std::string& old, const std::string& next, std::uint8_t kinds = pe::scan_all,
                 pe::make_report* report = nullptr) {
  const std::vector<unsigned char> a(old.begin(), old.end()), b(next.begin(), next.end());
  auto patch = pe::make_patch(a, b, kinds, report);
  if (!patch) {
    ADD_FAILURE() << patch.error().message;
    return {};
  }
  return std::string(patch->begin(), patch->end());
}

// Feeds `patch` in two pieces, then applies it to `old`.
applied apply_patch(const std::string& patch, const std::string& old,
                    std::uint64_t max_output = 64u << 20) {
  temp_dir dir;
  write_file(dir / "old", old);
  pe_patch_decoder decoder(source, max_output);
  applied result{{}, {}};
  const auto* bytes = reinterpret_cast<const unsigned char*>(patch.data());
  const std::size_t half = patch.size() / 2;
  result.result = decoder.feed(bytes, half);
  if (result.result) result.result = decoder.feed(bytes + half, patch.size() - half);
  if (result.result) {
    file_handle out(std::fopen((dir / "out").c_str(), "wb"));
    result.result = decoder.apply(dir / "old", out.get(), dir / "out", {});
    // Closes the file first, so that bytes still in the stdio buffer reach the disk before it is
    // read.
    out.reset();
    result.output = read_file(dir / "out");
  }
  return result;
}

struct pair_case {
  const char* name;
  shape old_shape;
  shape new_shape;
};

// GoogleTest finds this by its argument type and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const pair_case& c, std::ostream* out) {
  *out << c.name;
}

class pe_round_trip : public testing::TestWithParam<pair_case> {};

// The two programs carry different names in their shell line, so even the case with identical
// shapes has a few bytes to patch. The comparison is wrapped in EXPECT_TRUE to keep whole binaries
// out of the failure output.
TEST_P(pe_round_trip, rebuilds_the_new_program_byte_for_byte) {
  const std::string old = make_program(GetParam().old_shape, "old");
  const std::string next = make_program(GetParam().new_shape);
  pe::make_report report;
  const std::string patch = make(old, next, pe::scan_all, &report);
  const applied result = apply_patch(patch, old);
  ASSERT_TRUE(result.result) << result.result.error().message;
  EXPECT_TRUE(result.output == next);
  // The references were found and lined up: the map learnt from them.
  EXPECT_GT(report.old_relative, 0u);
  EXPECT_GT(report.votes, 0u);
}

// Takes the shape by value, so the shared constants stay as they are. A plain function pointer is
// expected, which a lambda converts to only if it captures nothing.
shape with(shape s, void (*change)(shape&)) {
  change(s);
  return s;
}

const shape x86{};
const shape x64 = with(x86, [](shape& s) { s.wide = true; });

// The padding of 5000 bytes is chosen large enough to cross pages. On x86 .data goes from 1600 to
// 6600 bytes, or from one page to two, so .reloc moves by 0x1000; on x64 it goes from 3200 to 8200
// bytes, so the sections behind it move by 0x2000.
INSTANTIATE_TEST_SUITE_P(
    cases, pe_round_trip,
    testing::Values(
        pair_case{"x86_code_inserted_before_calls", x86,
                  with(x86, [](shape& s) { s.grown_function = 40, s.grown_by = 300; })},
        pair_case{"x64_code_inserted_before_calls", x64,
                  with(x64, [](shape& s) { s.grown_function = 40, s.grown_by = 300; })},
        pair_case{"x86_data_section_grown", x86,
                  with(x86, [](shape& s) { s.data_padding = 5000; })},
        pair_case{
            "x64_data_section_grown_and_code_inserted", x64,
            with(x64,
                 [](shape& s) { s.data_padding = 5000, s.grown_function = 3, s.grown_by = 20; })},
        pair_case{"x86_relocations_added", x86, with(x86, [](shape& s) { s.pointers = 600; })},
        pair_case{"x64_relocations_removed", x64, with(x64, [](shape& s) { s.pointers = 200; })},
        pair_case{"x86_functions_added", x86, with(x86, [](shape& s) { s.functions = 330; })},
        pair_case{"identical_programs", x64, x64}),
    [](const testing::TestParamInfo<pair_case>& info) { return std::string(info.param.name); });

TEST(pe_patch, normalised_references_make_moved_code_cheap) {
  // Code inserted near the start moves every function after it: without
  // the references normalised, every call across it differs, and on x64
  // every entry of the function table after it.
  for (const shape& kind : {x86, x64}) {
    SCOPED_TRACE(kind.wide ? "x64" : "x86");
    shape moved = kind;
    // Two changes give two different shifts: functions 6 to 150 move by 64 bytes and those after
    // 150 by 59. One constant offset for all the code would therefore not be enough.
    moved.grown_function = 5, moved.grown_by = 64, moved.shrunk_function = 150;
    const std::string old = make_program(kind, "old");
    const std::string next = make_program(moved);
    const std::string plain = make(old, next, 0);
    const std::string normalised = make(old, next);
    // Shows that the larger patch works, so the size comparison is against a usable one.
    ASSERT_TRUE(apply_patch(plain, old).result);
    EXPECT_LT(normalised.size() * 2, plain.size()) << normalised.size() << " " << plain.size();
  }
}

TEST(pe_patch, the_maker_refuses_files_that_are_not_programs) {
  const std::vector<unsigned char> text(1000, 'a');
  const std::string program = make_program(x86);
  const std::vector<unsigned char> pe(program.begin(), program.end());
  // Tries the plain text in each position, since both inputs have to be checked. Pointers avoid
  // copying the vectors into the list.
  for (const auto& [old, next] : {std::pair{&text, &pe}, std::pair{&pe, &text}}) {
    auto patch = pe::make_patch(*old, *next, pe::scan_all);
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error().cause, cause::decode);
  }
}

struct refusal {
  const char* name;
  // Changes the old program and the patch made from the originals.
  void (*spoil)(std::string& old, std::string& patch);
  // Refusals count as decoding errors unless a case says otherwise; the one over the size limit
  // does.
  cause why = cause::decode;
};

void PrintTo(const refusal& r, std::ostream* out) {
  *out << r.name;
}

class pe_refuses : public testing::TestWithParam<refusal> {};

// Gives `patch` the size and digest of `old`, as if made from it.
void made_from(const std::string& old, std::string& patch) {
  put(patch, 16, old.size(), 8);
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(old.data()),
                     old.size(), nullptr, 0);
  patch.replace(24, 32, reinterpret_cast<const char*>(digest), 32);
}

// A patch made by the maker, then re-laid with `control` as its control
// frame (the other two frames kept), so that hostile numbers reach the
// decoder behind a valid header.
std::string with_control(const std::string& patch, const std::string& control) {
  std::uint64_t sizes[3];
  for (int i = 0; i < 3; ++i) {
    sizes[i] = 0;
    // The sizes are stored lowest byte first, so reading starts at the highest: the bytes 2C 01
    // followed by zeros give 1 << 8 | 0x2C = 300.
    for (int b = 7; b >= 0; --b)
      sizes[i] = sizes[i] << 8 | static_cast<unsigned char>(patch[96 + 8 * i + b]);
  }
  const std::string frame = zstd_frame(control);
  std::string out = patch.substr(0, pe_patch_header_size);
  // Only the first size changes. The other two still describe the frames that are copied behind
  // the new one, starting where the old control frame ended.
  put(out, 96, frame.size(), 8);
  return out + frame + patch.substr(pe_patch_header_size + sizes[0]);
}

TEST_P(pe_refuses, malformed_programs_and_patches) {
  const shape old_shape = x64;
  const shape new_shape = with(x64, [](shape& s) { s.grown_function = 10, s.grown_by = 40; });
  std::string old = make_program(old_shape, "old");
  // The patch is made before anything is spoiled, so each case departs from a valid pair in just
  // the way its function says.
  std::string patch = make(old, make_program(new_shape));
  GetParam().spoil(old, patch);
  const applied result = apply_patch(patch, old);
  ASSERT_FALSE(result.result);
  EXPECT_EQ(result.result.error().cause, GetParam().why);
  EXPECT_NE(result.result.error().message.find(source), std::string::npos)
      << result.result.error().message;
}

INSTANTIATE_TEST_SUITE_P(cases, pe_refuses,
                         testing::Values(
                             refusal{"old_file_not_a_program",
                                     [](std::string& old, std::string& patch) {
                                       old = std::string(old.size(), 'a');
                                       made_from(old, patch);
                                     }},
                             refusal{"old_program_whose_pe_header_is_outside_the_file",
                                     [](std::string& old, std::string& patch) {
                                       // Offset 0x3C holds the position of the PE header, here 256
                                       // MiB into a far smaller file.
                                       put(old, 0x3C, 0x10000000, 4);
                                       made_from(old, patch);
                                     }},
                             refusal{"old_program_whose_section_table_points_outside_the_file",
                                     [](std::string& old, std::string& patch) {
                                       // The sum leads past the PE and optional headers to the
                                       // first section header, whose field at 20 is the file
                                       // offset of .text.
                                       put(old, 0x80 + 24 + 240 + 20, 0x7FFFFFF0, 4);
                                       made_from(old, patch);
                                     }},
                             refusal{"old_program_with_a_hostile_relocation_table_size",
                                     [](std::string& old, std::string& patch) {
                                       // The size field of directory 5. It is close to 2^32, so
                                       // adding an address to it in 32 bits would wrap around to a
                                       // small number.
                                       put(old, 0x80 + 24 + 112 + 5 * 8 + 4, 0xFFFFFFF0u, 4);
                                       made_from(old, patch);
                                     }},
                             refusal{
                                 "patch_for_another_old_file",
                                 [](std::string& old, std::string&) { old[old.size() - 1] ^= 1; }},
                             refusal{"patch_truncated",
                                     [](std::string&, std::string& patch) { patch.pop_back(); }},
                             refusal{"patch_cut_to_half_its_header",
                                     [](std::string&, std::string& patch) { patch.resize(60); }},
                             refusal{"patch_with_bytes_left_over",
                                     [](std::string&, std::string& patch) { patch += "x"; }},
                             refusal{"patch_of_another_format_version",
                                     [](std::string&, std::string& patch) { patch[6] = 2; }},
                             refusal{"patch_with_unknown_scan_flags",
                                     [](std::string&, std::string& patch) { patch[8] = '\x08'; }},
                             refusal{"patch_announcing_a_result_over_the_limit",
                                     [](std::string&, std::string& patch) {
                                       // 1 TiB, against the default limit of 64 MiB in
                                       // `apply_patch`.
                                       put(patch, 56, 1ull << 40, 8);
                                     },
                                     cause::too_large},
                             refusal{"patch_whose_frames_reach_outside_it",
                                     [](std::string&, std::string& patch) {
                                       // The size of the second frame, 8 bytes after that of the
                                       // control frame.
                                       put(patch, 104, 1ull << 62, 8);
                                     }},
                             refusal{"patch_with_a_damaged_diff_frame",
                                     [](std::string&, std::string& patch) {
                                       patch[patch.size() - 10] ^= 0x5A;
                                     }},
                             refusal{"patch_with_a_hostile_map_count",
                                     [](std::string&, std::string& patch) {
                                       // A count of 2^35 runs.
                                       patch = with_control(
                                           patch, std::string("\x80\x80\x80\x80\x80\x01", 6));
                                     }},
                             refusal{"patch_with_a_map_out_of_order",
                                     [](std::string&, std::string& patch) {
                                       // The explicit length matters, because the string holds a
                                       // zero byte and would otherwise end there.
                                       patch = with_control(patch,
                                                            std::string("\x02\x10\x02\x00\x02", 5));
                                     }},
                             refusal{"patch_reading_outside_the_old_file",
                                     [](std::string&, std::string& patch) {
                                       // No map; seek far past the end, then add.
                                       patch = with_control(
                                           patch,
                                           std::string("\x00\x00\x00\xFE\xFF\xFF\x7F\x10\x00\x00",
                                                       10));
                                     }},
                             refusal{"patch_with_steps_that_write_nothing",
                                     [](std::string&, std::string& patch) {
                                       // One zero for an empty map, then 100000 steps of three
                                       // zeros each. They compress to very little, so a small
                                       // patch could keep the decoder busy without producing
                                       // output.
                                       patch =
                                           with_control(patch, std::string(1 + 3 * 100000, '\0'));
                                     }},
                             refusal{"patch_writing_past_its_size",
                                     [](std::string&, std::string& patch) {
                                       // After the empty map comes a length in groups of seven
                                       // bits, lowest first: 8 << 21 = 16777216. That is more than
                                       // the new program holds but below the output limit, so the
                                       // announced size has to be what stops it.
                                       patch = with_control(
                                           patch, std::string("\x00\x80\x80\x80\x08\x00\x00", 7));
                                     }}),
                         [](const testing::TestParamInfo<refusal>& info) {
                           return std::string(info.param.name);
                         });

class pe_patch_e2e : public e2e {};

TEST_F(pe_patch_e2e, the_updater_installs_a_program_from_a_pe_patch_and_passes_a_bad_one_over) {
  const std::string old = make_program(x86, "old");
  const std::string next =
      make_program(with(x86, [](shape& s) { s.grown_function = 100, s.grown_by = 77; }));
  const std::string patch = make(old, next);
  const std::string patch_at = patch_path("121", old);
  const std::string compressed_at = "/ZUL/121/ZUL.exe.zst";
  publish("121", next);
  server.set(compressed_at, {200, zstd_frame(next)});

  write_file(install + "/ZUL.exe", old);
  server.set(patch_at, {200, patch});
  run_output result = run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(installed() == next);
  EXPECT_EQ(server.hits(patch_at), 1);
  // No request for the compressed release shows that the patch itself produced the installed
  // program; the right bytes alone would not prove that.
  EXPECT_EQ(server.hits(compressed_at), 0);

  // A patch whose result is not the signed release, then one cut short:
  // the compressed release is fetched, and the signed release installed.
  std::string tampered = patch;
  tampered[70] ^= 1;  // the announced digest of the new file
  for (const std::string& bad : {tampered, patch.substr(0, patch.size() - 3)}) {
    // Puts the old program back, since the patch applies to no other and the previous run left the
    // new one installed.
    write_file(install + "/ZUL.exe", old);
    // The result is ignored, so it does not matter if there is no such file.
    std::remove((install + "/ZUL.exe.minisig").c_str());
    server.set(patch_at, {200, bad});
    // Hits add up over the whole test, so each round compares with the count taken just before its
    // run.
    const int compressed_hits = server.hits(compressed_at);
    result = run();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(installed() == next);
    EXPECT_EQ(server.hits(compressed_at), compressed_hits + 1);
  }
}

}  // namespace
}  // namespace zul::test
