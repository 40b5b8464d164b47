// Numbers a run keeps beside the application for the next runs: the
// installation's rollout number, the signing time of the newest version
// file seen. Each file holds decimal digits, without a leading zero but for
// 0 itself, and a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"

namespace zul {

// The number kept in `path`; nothing when the file is missing, longer than
// `max_digits` digits, or anything but exactly the form above.
std::optional<std::uint64_t> read_kept_number(const std::string& path, std::size_t max_digits);

// Puts `number` in `path` in one step, through a staged file.
outcome<void> keep_number(const std::string& path, std::uint64_t number);

}  // namespace zul
