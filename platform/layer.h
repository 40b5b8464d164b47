// What the POSIX and Windows layers have in common: the names of temporary
// files, and the primitives that the portable part of the interface
// (files.cpp) is built on. Only the platform's own sources include it.
#pragma once

#include <cstddef>
#include <string>

#include "base/outcome.h"

namespace zul::platform {

// A temporary file beside a target is named "<target>.<random>.part", the
// random part being random_length letters or digits.
inline constexpr const char* temp_suffix = ".part";
inline constexpr std::size_t random_length = 6;

// True when `name` (without folder) has the form of a temporary file or a
// set-aside program, "<target name>.<random_length characters><suffix>".
bool random_sibling_name(const std::string& name, const std::string& target_name,
                         const std::string& suffix);

// One attempt at putting `from` in place of `to` in one step, durable on
// return. Fails with cause::busy while `to` is in use (a running program),
// with cause::file otherwise; the message is the system's description alone.
outcome<void> rename_once(const std::string& from, const std::string& to);

}  // namespace zul::platform
