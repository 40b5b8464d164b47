/*
 * Builds the messages that carry a size, a path or a reason by joining fixed words around what the
 * caller passes.
 */
#include "publisher/messages.h"

namespace zul::publisher_text {

std::string old_program_too_large(std::uint64_t max_bytes) {
  return std::string(old_program) + " supera " + std::to_string(max_bytes) + " bytes.";
}

std::string cannot_read(const std::string& path, const std::string& why) {
  return "No se pudo leer " + path + ": " + why + ".";
}

std::string cannot_write_file(const std::string& path, const std::string& why) {
  return "No se pudo escribir " + path + ": " + why + ".";
}

std::string no_pe_patch(const std::string& old_path, const std::string& new_path,
                        const std::string& why) {
  // Unlike the messages that end in a full stop, this one ends exactly as `why` does.
  return "Sin parche PE de " + old_path + " a " + new_path + ": " + why;
}

std::string cannot_check(const std::string& patch_path) {
  return "No se pudo comprobar el parche " + patch_path + ".";
}

}  // namespace zul::publisher_text
