// Where the old program's relative addresses went in the new one, as a PE
// patch carries it at the start of its control block: a count of runs, then
// per run the distance from the previous run's first address and its shift
// (zigzag), all varints.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/outcome.h"
#include "delta/block_stream.h"

namespace zul::pe {

// Sorted runs, each the first address it covers and the shift of every
// address up to the next run. Addresses before the first run keep their
// place.
struct address_map {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // first address, shift

  std::uint32_t operator()(std::uint32_t address) const;
};

void write_map(const address_map& map, std::vector<unsigned char>& out);

// Reads the map from the start of `control`. A map larger than any real
// patch needs, or whose runs are not strictly increasing 32-bit addresses,
// fails with cause::decode.
outcome<address_map> read_map(block_stream& control);

}  // namespace zul::pe
