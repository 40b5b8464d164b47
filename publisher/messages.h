// Every text the publisher's tools show: Spanish in plain ASCII, as the
// updater's.
#pragma once

#include <cstdint>
#include <string>

namespace zul::publisher_text {

// --- the PE patch maker and pe-diff ---

inline constexpr const char* old_program = "el programa anterior";
inline constexpr const char* new_program = "el programa nuevo";
inline constexpr const char* no_memory_for_compressor = "no hay memoria para el compresor zstd";
inline constexpr const char* cannot_compress = "zstd no pudo comprimir el parche";
std::string old_program_too_large(std::uint64_t max_bytes);
inline constexpr const char* pe_diff_usage =
    "uso: pe-diff ANTERIOR NUEVO PARCHE [--scan none|relocations,branches,rip] "
    "[--format 1|2|best] [--report]";
inline constexpr const char* the_check = "la comprobacion";
std::string cannot_read(const std::string& path, const std::string& why);
std::string cannot_write_file(const std::string& path, const std::string& why);
std::string no_pe_patch(const std::string& old_path, const std::string& new_path,
                        const std::string& why);
std::string cannot_check(const std::string& patch_path);

}  // namespace zul::publisher_text
