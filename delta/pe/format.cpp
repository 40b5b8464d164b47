/*
 * Converts the fixed patch header and the numbers inside the decompressed blocks to bytes and
 * back. Writers and readers mirror each other, so an offset or encoding changed on one side must
 * change on the other. Reading the header checks its kind, version, flags and zero bytes; sizes
 * and digests are handed back unchecked for the caller to compare.
 */
#include "delta/pe/format.h"

#include <cstring>

#include "delta/messages.h"
#include "delta/pe/image.h"
#include "delta/pe/little_endian.h"

namespace zul::pe {
namespace {

failure refuse(const std::string& source, const std::string& reason) {
  return failure{cause::decode, delta_text::cannot_rebuild(source, reason)};
}

}  // namespace

void write_header(const patch_header& header, unsigned char* out, std::uint16_t version) {
  // Also clears bytes 9 to 15, which read_header() requires to be zero.
  std::memset(out, 0, pe_patch_header_size);
  std::memcpy(out, pe_patch_magic, pe_patch_magic_size);
  out[6] = static_cast<unsigned char>(version);
  out[7] = static_cast<unsigned char>(version >> 8);
  out[8] = header.kinds;
  put64(out + 16, header.old_size);
  std::memcpy(out + 24, header.old_digest, 32);
  put64(out + 56, header.new_size);
  std::memcpy(out + 64, header.new_digest, 32);
  for (int i = 0; i < 3; ++i) put64(out + 96 + 8 * i, header.frames[i]);
}

outcome<patch_header> read_header(const unsigned char* bytes, const std::string& source,
                                  std::uint16_t version) {
  if (std::memcmp(bytes, pe_patch_magic, pe_patch_magic_size) != 0) {
    return refuse(source, delta_text::not_pe_patch);
  }
  // Tested before the flags, so a patch of another version is reported as such and not as a bad
  // header.
  if ((bytes[6] | bytes[7] << 8) != version) {
    return refuse(source, delta_text::unknown_version);
  }
  patch_header header;
  header.kinds = bytes[8];
  for (int i = 9; i < 16; ++i) {
    // The flag test does not depend on i: an unknown flag is refused on the first pass.
    if (bytes[i] != 0 || (header.kinds & ~scan_all) != 0) {
      return refuse(source, delta_text::bad_header);
    }
  }
  header.old_size = u64(bytes + 16);
  std::memcpy(header.old_digest, bytes + 24, 32);
  header.new_size = u64(bytes + 56);
  std::memcpy(header.new_digest, bytes + 64, 32);
  for (int i = 0; i < 3; ++i) header.frames[i] = u64(bytes + 96 + 8 * i);
  return header;
}

void put_varint(std::vector<unsigned char>& out, std::uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low seven bits under a set top bit, meaning more follows: 300 becomes
    // 0xAC, 0x02.
    out.push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<unsigned char>(value));
}

void put_signed_varint(std::vector<unsigned char>& out, std::int64_t value) {
  // The right shift gives all ones for a negative value, so small magnitudes stay short: 3 becomes
  // 6 and -3 becomes 5.
  put_varint(out,
             (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

outcome<std::uint64_t> read_varint(block_stream& block) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    auto byte = block.byte();
    if (!byte) return byte.error();
    // The tenth byte has room for bit 63 alone; a larger value, or a sign that more follows, is
    // refused below.
    if (shift == 63 && *byte > 1) break;
    value |= static_cast<std::uint64_t>(*byte & 0x7F) << shift;
    if ((*byte & 0x80) == 0) return value;
  }
  return refuse(block.source(), delta_text::block_bad_number(block.name()));
}

outcome<std::int64_t> read_signed_varint(block_stream& block) {
  auto value = read_varint(block);
  if (!value) return value.error();
  // Undoes the zigzag: 5 gives 2 ^ -1, which is -3.
  return static_cast<std::int64_t>(*value >> 1) ^ -static_cast<std::int64_t>(*value & 1);
}

}  // namespace zul::pe
