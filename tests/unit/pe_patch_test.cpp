// PE patches: made by pe-diff's code from small Windows programs built here
// (32-bit and 64-bit, with calls, jumps, RIP-relative operands and a base
// relocation table) in both formats, applied by the updater's decoder byte
// for byte; every malformed program or patch refused.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "delta/messages.h"
#include "delta/pe/apply.h"
#include "delta/pe/format.h"
#include "publisher/pe/make.h"
#include "support/cases.h"
#include "support/files.h"
#include "support/patches.h"
#include "support/pe_programs.h"

namespace zul::test {
namespace {

// Nothing is fetched from this address. It is passed along as the patch's name, and the refusal
// tests look for it in the error message.
const std::string source = "http://127.0.0.1/ZUL/121/patches/00.zst";

// Feeds `patch` in two pieces to the decoder of its format, as the list of
// kinds picks it, then applies it to `old`.
applied_patch apply_patch(const std::string& patch, const std::string& old,
                          std::uint64_t max_output = 64u << 20) {
  const patch_kind& kind =
      pe_kind_of(reinterpret_cast<const unsigned char*>(patch.data()), patch.size());
  // The last argument is the size of a piece. Half plus one gives two pieces for odd and even
  // sizes alike: 1001 bytes go as 501 and 500, 1000 as 501 and 499. A patch cut to 60 bytes goes
  // as 31 and 29, so even its header arrives split.
  return test::apply_patch(kind, source, patch, old, max_output, patch.size() / 2 + 1);
}

constexpr pe::pe_format both_formats[] = {pe::pe_format::steps, pe::pe_format::zstd};

// Reads the 16-bit version at bytes 6 and 7, low byte first: 02 00 is 2. The casts to unsigned
// char keep a byte of 0x80 or more from turning negative before the shift. The patch must hold at
// least 8 bytes.
std::uint16_t version_of(const std::string& patch) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(patch[6]) |
                                    static_cast<unsigned char>(patch[7]) << 8);
}

// The shapes are kept instead of the programs, which the test builds from them when it runs.
struct pair_case : named_case {
  shape old_shape;
  shape new_shape;
};

class pe_round_trip : public testing::TestWithParam<pair_case> {};

// Makes a patch, checks that its header carries the version of the format asked for, applies it
// and compares the result with the new program, once for each format.
TEST_P(pe_round_trip, rebuilds_the_new_program_byte_for_byte) {
  const std::string old = make_program(GetParam().old_shape, "old");
  const std::string next = make_program(GetParam().new_shape);
  for (const pe::pe_format format : both_formats) {
    SCOPED_TRACE(format == pe::pe_format::steps ? "steps" : "zstd");
    pe::make_report report;
    const std::string patch = make(old, next, pe::scan_all, &report, format);
    EXPECT_EQ(version_of(patch),
              format == pe::pe_format::steps ? pe_patch_version : pe_patch_version_zstd);
    const applied_patch result = apply_patch(patch, old);
    ASSERT_TRUE(result.result) << result.result.error().message;
    // Compared inside EXPECT_TRUE because a failed EXPECT_EQ would print both programs in full.
    EXPECT_TRUE(result.output == next);
    // The references were found and lined up: the map learnt from them.
    EXPECT_GT(report.old_relative, 0u);
    // The comparison above cannot show this: a patch made without normalising still rebuilds the
    // program, only at a larger size. These counts fail when the maker finds no references or
    // cannot match them.
    EXPECT_GT(report.votes, 0u);
  }
}

// Each new shape is a copy of its base with just the named fields changed. The identical pair
// checks that a patch with nothing to change still decodes.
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
    case_name());

TEST(pe_patch, normalised_references_make_moved_code_cheap) {
  // Code inserted near the start moves every function after it: without
  // the references normalised, every call across it differs, and on x64
  // every entry of the function table after it.
  for (const shape& kind : {x86, x64}) {
    SCOPED_TRACE(kind.wide ? "x64" : "x86");
    shape moved = kind;
    // A relative call stores the distance from its own end to its target. A 5-byte call at 0x1000
    // to 0x5000 holds 0x3FFB; when only the target moves by 64 bytes it holds 0x403B, although the
    // source of the call did not change.
    moved.grown_function = 5, moved.grown_by = 64, moved.shrunk_function = 150;
    const std::string old = make_program(kind, "old");
    const std::string next = make_program(moved);
    // Scan flags of 0 leave the references as they are. The patch is still valid, which the check
    // below confirms, so the sizes compare two working ways and not a broken one with a good one.
    const std::string plain = make(old, next, 0);
    const std::string normalised = make(old, next);
    ASSERT_TRUE(apply_patch(plain, old).result);
    // The normalised patch has to be less than half the plain one: against 10000 bytes, at most
    // 4999.
    EXPECT_LT(normalised.size() * 2, plain.size()) << normalised.size() << " " << plain.size();
  }
}

TEST(pe_patch, the_maker_keeps_the_smaller_format) {
  const std::string old = make_program(x64, "old");
  const std::string next =
      make_program(with(x64, [](shape& s) { s.grown_function = 40, s.grown_by = 300; }));
  pe::make_report report;
  const std::string best = make(old, next, pe::scan_all, &report, pe::pe_format::smaller);
  // The two fixed formats are made again from the same programs, so their sizes can be held
  // against the report. This relies on the maker giving the same bytes for the same input.
  const std::string steps = make(old, next, pe::scan_all, nullptr, pe::pe_format::steps);
  const std::string zstd = make(old, next, pe::scan_all, nullptr, pe::pe_format::zstd);
  EXPECT_EQ(report.steps_bytes, steps.size());
  EXPECT_EQ(report.zstd_bytes, zstd.size());
  // On equal sizes the steps format wins.
  EXPECT_EQ(best, steps.size() <= zstd.size() ? steps : zstd);
  EXPECT_EQ(version_of(best), report.version);
  ASSERT_TRUE(apply_patch(best, old).result);
}

TEST(pe_patch, the_maker_refuses_files_that_are_not_programs) {
  const std::vector<unsigned char> text(1000, 'a');
  const std::string program = make_program(x86);
  // This variable does not get in the way of the namespace pe below: a name before :: is looked up
  // among namespaces and types only.
  const std::vector<unsigned char> pe(program.begin(), program.end());
  // Each side in turn is the file that is not a program, so both arguments have to be checked. The
  // pairs hold pointers and copy no file.
  for (const auto& [old, next] : {std::pair{&text, &pe}, std::pair{&pe, &text}}) {
    auto patch = pe::make_patch(*old, *next, pe::scan_all);
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error().cause, cause::decode);
  }
}

// A patch announcing 64 MiB whose steps write a byte each and step back
// over it: 200,000 such steps, refused by the progress rule after some
// 70,000, long before they run out or the digest is checked.
TEST(pe_patch, steps_that_make_no_progress_are_refused_early) {
  const std::string old = make_program(x64, "old");
  constexpr std::size_t held = 200000;
  std::string control(1, '\0');  // no map
  // Each step is three bytes. The length is passed because the middle byte is zero, where a plain
  // C string would end.
  for (std::size_t i = 0; i < held; ++i) control += std::string("\x01\x00\x01", 3);
  // The second frame holds one byte for each of the 200,000 steps, so the decoder cannot refuse
  // the patch for running out of data instead.
  const std::string frames[3] = {zstd_frame(control), zstd_frame(std::string(held, '\0')),
                                 zstd_frame("")};
  pe::patch_header header;
  // The size and digest of the old program are the real ones, so the patch gets past the check of
  // its base and its steps are run.
  header.old_size = old.size();
  crypto_generichash(header.old_digest, 32, reinterpret_cast<const unsigned char*>(old.data()),
                     old.size(), nullptr, 0);
  // Equal to the default limit of apply_patch, the largest result that can be announced without
  // being refused as too large.
  header.new_size = 64u << 20;
  // Room for the header comes first and is filled in last, when the frame sizes are known. The
  // pointer to it is taken only after the frames are appended, since appending can move the
  // string's storage.
  std::string patch(pe_patch_header_size, '\0');
  for (int i = 0; i < 3; ++i) {
    header.frames[i] = frames[i].size();
    patch += frames[i];
  }
  pe::write_header(header, reinterpret_cast<unsigned char*>(patch.data()));
  const applied_patch result = apply_patch(patch, old);
  ASSERT_FALSE(result.result);
  EXPECT_NE(result.result.error().message.find(delta_text::too_many_steps), std::string::npos)
      << result.result.error().message;
  // Shows that the refusal came early: some 70,000 steps of one byte stay under 131072, while all
  // 200,000 would go past it.
  EXPECT_LT(result.output.size(), 128u << 10);
}

// The change is a plain function pointer, so the lambdas in the tables can capture nothing; they
// work on the two strings they are given. A case that names no cause expects cause::decode.
struct refusal : named_case {
  // Changes the old program and the patch made from the originals.
  void (*spoil)(std::string& old, std::string& patch);
  cause why = cause::decode;
};

class pe_refuses : public testing::TestWithParam<refusal> {};

// Gives `patch` the size and digest of `old`, as if made from it.
void made_from(const std::string& old, std::string& patch) {
  // The old file's size takes 8 bytes at offset 16 and its digest the 32 bytes after it. Without
  // this, a case that alters the old program would be refused as a patch for another file, and the
  // reader of programs would never see the damage.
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
  // Reads the three frame sizes, 8 bytes each from offset 96, low byte first. Going from byte 7
  // down to 0 puts the highest byte in first: 00 01 followed by six zeros gives 256.
  for (int i = 0; i < 3; ++i) {
    sizes[i] = 0;
    for (int b = 7; b >= 0; --b)
      sizes[i] = sizes[i] << 8 | static_cast<unsigned char>(patch[96 + 8 * i + b]);
  }
  const std::string frame = zstd_frame(control);
  std::string out = patch.substr(0, pe_patch_header_size);
  // The new frame has a different length, so its size in the header has to follow; otherwise the
  // patch would be refused for its layout and the control numbers would not be reached.
  put(out, 96, frame.size(), 8);
  return out + frame + patch.substr(pe_patch_header_size + sizes[0]);
}

// Spoils a patch of `format` between two x64 programs as `spoiling` says:
// the decoder refuses it for its cause, naming the patch.
void expect_refused(const refusal& spoiling, pe::pe_format format) {
  // Both programs and the patch are built anew for each case, so a change made by one case cannot
  // reach the next.
  const shape new_shape = with(x64, [](shape& s) { s.grown_function = 10, s.grown_by = 40; });
  std::string old = make_program(x64, "old");
  std::string patch = make(old, make_program(new_shape), pe::scan_all, nullptr, format);
  // Checked before the patch is spoiled, because a case may overwrite the version itself. It also
  // makes sure that the case runs against the format it is meant for.
  ASSERT_EQ(version_of(patch),
            format == pe::pe_format::steps ? pe_patch_version : pe_patch_version_zstd);
  spoiling.spoil(old, patch);
  const applied_patch result = apply_patch(patch, old);
  ASSERT_FALSE(result.result);
  EXPECT_EQ(result.result.error().cause, spoiling.why);
  EXPECT_NE(result.result.error().message.find(source), std::string::npos)
      << result.result.error().message;
}

TEST_P(pe_refuses, malformed_programs_and_patches) {
  expect_refused(GetParam(), pe::pe_format::steps);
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
                                       // Offset 0x3C of a Windows program holds the position of
                                       // its PE header. The value points 256 MiB into a much
                                       // smaller file.
                                       put(old, 0x3C, 0x10000000, 4);
                                       made_from(old, patch);
                                     }},
                             refusal{"old_program_whose_section_table_points_outside_the_file",
                                     [](std::string& old, std::string& patch) {
                                       // In the 64-bit program the PE header is at 0x80; 24 bytes
                                       // of signature and file header and 240 of optional header
                                       // follow. Byte 20 of the first section's entry, at 0x19C,
                                       // is where its data begins in the file.
                                       put(old, 0x80 + 24 + 240 + 20, 0x7FFFFFF0, 4);
                                       made_from(old, patch);
                                     }},
                             refusal{"old_program_with_a_hostile_relocation_table_size",
                                     [](std::string& old, std::string& patch) {
                                       // The data directories start 112 bytes into a 64-bit
                                       // optional header. Entry 5, of 8 bytes like the others, is
                                       // the relocation table, and its second half, at 0x134, is
                                       // the size. Added to an address in 32 bits such a size
                                       // wraps: 0x5000 + 0xFFFFFFF0 gives 0x4FF0, which looks
                                       // harmless.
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
                                     [](std::string&, std::string& patch) { patch[6] = 3; }},
                             refusal{"patch_with_unknown_scan_flags",
                                     [](std::string&, std::string& patch) { patch[8] = '\x08'; }},
                             refusal{"patch_announcing_a_result_over_the_limit",
                                     [](std::string&, std::string& patch) {
                                       // Offset 56 holds the size of the result. It announces 1
                                       // TiB against a limit of 64 MiB, and this is refused with
                                       // its own cause.
                                       put(patch, 56, 1ull << 40, 8);
                                     },
                                     cause::too_large},
                             refusal{"patch_whose_frames_reach_outside_it",
                                     [](std::string&, std::string& patch) {
                                       // Offset 104 is the size of the second frame, made far
                                       // larger than the whole patch.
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
                                       // One zero for the absent map, then 100,000 steps of three
                                       // zeros each. Such steps use up control data without ever
                                       // bringing the result nearer to its end.
                                       patch =
                                           with_control(patch, std::string(1 + 3 * 100000, '\0'));
                                     }},
                             refusal{"patch_writing_past_its_size",
                                     [](std::string&, std::string& patch) {
                                       // After the zero for no map, the first number of the step
                                       // carries seven bits to a byte, low bits first: 80 80 80 08
                                       // is 8 << 21, or 16 MiB, more than the new program holds.
                                       patch = with_control(
                                           patch, std::string("\x00\x80\x80\x80\x08\x00\x00", 7));
                                     }}),
                         case_name());

// Version 2: the map, then the new program compressed against the
// predicted old one.
class pe_zstd_refuses : public testing::TestWithParam<refusal> {};

// The size of the patch's frame `i`, as its header says.
std::uint64_t frame_size(const std::string& patch, int i) {
  std::uint64_t size = 0;
  // The highest byte is taken first, since the header stores the lowest one first.
  for (int b = 7; b >= 0; --b) size = size << 8 | static_cast<unsigned char>(patch[96 + 8 * i + b]);
  return size;
}

// `patch` with `map` as its map's frame and `body` as its new program's.
std::string with_frames(const std::string& patch, const std::string& map, const std::string& body) {
  // Only the first two sizes are rewritten; the third stays as the patch had it. The rest of the
  // header is kept too, so the decoder still expects the same old and new programs.
  std::string out = patch.substr(0, pe_patch_header_size);
  put(out, 96, map.size(), 8);
  put(out, 104, body.size(), 8);
  return out + map + body;
}
std::string map_frame(const std::string& patch) {
  return patch.substr(pe_patch_header_size, frame_size(patch, 0));
}
std::string body_frame(const std::string& patch) {
  // Takes everything after the map's frame, which is right for this format because the new
  // program's frame is the last one.
  return patch.substr(pe_patch_header_size + frame_size(patch, 0));
}

TEST_P(pe_zstd_refuses, malformed_programs_and_patches) {
  // The same steps as for version 1, with the patch made in the other format.
  expect_refused(GetParam(), pe::pe_format::zstd);
}

INSTANTIATE_TEST_SUITE_P(
    cases, pe_zstd_refuses,
    testing::Values(
        refusal{"patch_for_another_old_file",
                [](std::string& old, std::string&) { old[old.size() - 1] ^= 1; }},
        refusal{"old_file_not_a_program",
                [](std::string& old, std::string& patch) {
                  old = std::string(old.size(), 'a');
                  // Lets the patch accept the replaced file as its base, so that the refusal comes
                  // from reading it as a program.
                  made_from(old, patch);
                }},
        refusal{"patch_truncated", [](std::string&, std::string& patch) { patch.pop_back(); }},
        refusal{"patch_with_bytes_left_over",
                [](std::string&, std::string& patch) { patch += "x"; }},
        refusal{"patch_with_a_third_frame",
                [](std::string&, std::string& patch) {
                  // The order matters: the second size is read here before the next line clears
                  // it. Moving it to the third place keeps the sum of the sizes equal to the
                  // patch's length, so the extra frame is all that is wrong.
                  put(patch, 112, frame_size(patch, 1), 8);
                  put(patch, 104, 0, 8);
                }},
        refusal{"patch_announcing_a_result_over_the_limit",
                [](std::string&, std::string& patch) { put(patch, 56, 1ull << 40, 8); },
                cause::too_large},
        refusal{"body_giving_less_than_announced",
                [](std::string&, std::string& patch) {
                  // A little over 1 MiB: more than the body gives, yet far below the limit, so the
                  // patch is not refused as too large before the body is decoded.
                  put(patch, 56, (static_cast<std::uint64_t>(1) << 20) + 5, 8);
                }},
        refusal{"body_giving_more_than_announced",
                [](std::string&, std::string& patch) { put(patch, 56, 100, 8); }},
        refusal{"body_that_is_not_the_announced_program",
                [](std::string&, std::string& patch) { patch[70] ^= 1; }},
        refusal{"body_damaged",
                [](std::string&, std::string& patch) { patch[patch.size() - 10] ^= 0x5A; }},
        refusal{"body_asking_for_a_window_over_the_limit",
                [](std::string&, std::string& patch) {
                  // A frame whose header asks for a 256 MiB window.
                  patch = with_frames(patch, map_frame(patch),
                                      zstd_frame(std::string(100, 'a'), "", 28));
                }},
        refusal{"map_with_bytes_after_it",
                [](std::string&, std::string& patch) {
                  // The first zero is a complete map with no runs; the second is the byte left
                  // over. The body is kept as it was.
                  patch =
                      with_frames(patch, zstd_frame(std::string("\x00\x00", 2)), body_frame(patch));
                }}),
    case_name());

// An updater that knows version 1 only refuses a version 2 patch at its
// header, as every kind refuses what it cannot decode: the next way is
// tried.
TEST(pe_patch, version_1_refuses_version_2_at_its_header) {
  const std::string old = make_program(x86, "old");
  const std::string patch = make(old, make_program(with(x86, [](shape& s) { s.pointers = 600; })),
                                 pe::scan_all, nullptr, pe::pe_format::zstd);
  // Names the version 1 decoder directly, because pe_kind_of would pick the one that fits the
  // patch. The piece size is the whole patch, so it arrives at once.
  const applied_patch result =
      test::apply_patch(pe_patch_kind, source, patch, old, 64u << 20, patch.size());
  ASSERT_FALSE(result.result);
  EXPECT_EQ(result.result.error().cause, cause::decode);
  EXPECT_NE(result.result.error().message.find(delta_text::unknown_version), std::string::npos)
      << result.result.error().message;
  // Nothing may be written before the version is checked, so that another way can start from an
  // empty output.
  EXPECT_TRUE(result.output.empty());
}

}  // namespace
}  // namespace zul::test
