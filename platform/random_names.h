// Files named "<target>.<random part><suffix>" beside a target: the
// temporary files of folders.h and, on Windows, the running program that
// own_program.h sets aside. Only the platform's own sources include it.
#pragma once

#include <cstddef>
#include <string>

namespace zul::platform {

// The random part is this many letters or digits.
inline constexpr std::size_t random_length = 6;

#ifdef _WIN32
// A new random part (POSIX: mkstemps draws its own).
std::string random_text();
#endif

// True when `name` (without folder) is "<target_name>.<random part><suffix>".
bool random_sibling_name(const std::string& name, const std::string& target_name,
                         const std::string& suffix);

// Deletes the regular files beside `target` named "<target's name>.<random
// part><suffix>", and no other.
void remove_random_siblings(const std::string& target, const std::string& suffix);

}  // namespace zul::platform
