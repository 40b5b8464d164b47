/*
 * Looks up where an old address moved to, and converts the map to and from its varint form.
 * write_map and read_map must stay mirror images: both keep a running address, so each run is
 * stored as a distance from the one before.
 */
#include "delta/pe/address_map.h"

#include <algorithm>

#include "delta/messages.h"
#include "delta/pe/format.h"

namespace zul::pe {
namespace {

// More runs than this would be a map larger than any real patch needs.
constexpr std::uint64_t runs_max = 1u << 20;

failure refuse(const block_stream& control, const char* reason) {
  return failure{cause::decode, delta_text::cannot_rebuild(control.source(), reason)};
}

}  // namespace

// Finds the first run starting after `address` and uses the one before it. The sum wraps at 32
// bits, so a large shift moves backwards: with runs {0x1000, 0x200} and {0x3000, 0xFFFFFF00},
// 0x2FFF gives 0x31FF and 0x3000 gives 0x2F00.
std::uint32_t address_map::operator()(std::uint32_t address) const {
  auto after =
      std::upper_bound(runs.begin(), runs.end(), address,
                       [](std::uint32_t value, const std::pair<std::uint32_t, std::uint32_t>& run) {
                         return value < run.first;
                       });
  if (after == runs.begin()) return address;
  return address + std::prev(after)->second;
}

void write_map(const address_map& map, std::vector<unsigned char>& out) {
  put_varint(out, map.runs.size());
  std::uint32_t previous = 0;
  for (const auto& [from, shift] : map.runs) {
    put_varint(out, from - previous);
    // Taken as signed so that a move backwards stays short: 0xFFFFFF00 is written as -256, two
    // bytes instead of five.
    put_signed_varint(out, static_cast<std::int32_t>(shift));
    previous = from;
  }
}

outcome<address_map> read_map(block_stream& control) {
  auto count = read_varint(control);
  if (!count) return count.error();
  // Checked before reserve(), so that a corrupt count cannot ask for a huge allocation.
  if (*count > runs_max) return refuse(control, delta_text::map_too_large);
  address_map map;
  std::uint64_t address = 0;
  map.runs.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto distance = read_varint(control);
    if (!distance) return distance.error();
    auto shift = read_signed_varint(control);
    if (!shift) return shift.error();
    // Only the first distance may be 0, for a run starting at address 0; a later 0 would repeat an
    // address and break the lookup's order. Comparing with the room left avoids an overflowing
    // sum.
    if ((i > 0 && *distance == 0) || *distance > 0xFFFFFFFFu - address) {
      return refuse(control, delta_text::map_out_of_order);
    }
    address += *distance;
    map.runs.emplace_back(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(*shift));
  }
  return map;
}

}  // namespace zul::pe
