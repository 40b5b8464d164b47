// What both sides of a PE patch predict of the new program from the old one
// and the address map: every reference rewritten to point where its target
// went, and the tables that list addresses rebuilt. The publisher takes the
// difference from this prediction, the updater adds it back, so the rules
// here are part of the patch format. When code grows, everything after it
// moves, and every call, jump and address pointing across the change gets
// new bytes: predicted, moved code costs almost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/outcome.h"
#include "delta/byte_source.h"
#include "delta/pe/address_map.h"
#include "delta/pe/image.h"

namespace zul::pe {

// A table of the old program rebuilt for the new one, where the old lies.
struct predicted_table {
  std::uint64_t at = 0;  // where the old table lies in the file
  std::vector<unsigned char> bytes;
};

// The old program's base relocation table as the new program's linker would
// write it: every entry moved where `map` sends its address, sorted, in
// blocks of one 4 KiB page padded to four bytes; as long as the old table.
outcome<predicted_table> predict_relocations(byte_source& file, const image& program,
                                             const address_map& map);

// The old program's x64 function table (.pdata: start, end and unwind data
// of each function, as relative addresses) with every address moved where
// `map` sends it (an end where its last byte goes). Empty without one.
outcome<predicted_table> predict_exceptions(byte_source& file, const image& program,
                                            const address_map& map);

// The tables a program's prediction replaces: relocations and functions.
using predicted_tables = std::vector<predicted_table>;
outcome<predicted_tables> predict_tables(byte_source& file, const image& program,
                                         const address_map& map);

// Bytes before and after a stretch of the old file that a reference
// touching it may reach.
inline constexpr std::size_t prediction_reach = 7;

// Fills `out` with the predicted bytes of the old file's [at, at + size):
// the old bytes, with each reference rewritten to point where `map` sends
// its target, and the tables replaced by `tables`. `raw` holds the old
// file's bytes from `raw_at` on, and must cover [at - prediction_reach,
// at + size + prediction_reach) where the file has them.
void predict(const image& program, const references& found, const address_map& map,
             const predicted_tables& tables, const unsigned char* raw, std::uint64_t raw_at,
             std::uint64_t at, std::size_t size, unsigned char* out);

}  // namespace zul::pe
