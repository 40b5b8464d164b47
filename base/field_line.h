// One line of fields: the form of the small files the updater keeps for
// its later runs, such as
//
//     <build> <signature id> <good runs> <current runs><LF>
//
// words joined by one separator and ended by a line feed. Each file is
// written and read here, so that it is read exactly as it is written: a
// file in any other form is damaged, and reads as none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// `fields` joined by `separator` and ended by a line feed.
std::string field_line(const std::vector<std::string>& fields, char separator = ' ');

// The `count` fields of `text` when it is exactly one such line: no field
// empty, none holding a line feed, nothing after the line's end. Nothing
// otherwise.
std::optional<std::vector<std::string>> read_field_line(std::string_view text, std::size_t count,
                                                        char separator = ' ');

// The value of a field of decimal digits only (leading zeros allowed) that
// fits in 64 bits.
std::optional<std::uint64_t> decimal_field(std::string_view field);

// True when `field` is lower-case hexadecimal digits only, at least one.
bool hex_field(std::string_view field);

}  // namespace zul
