/*
 * Builds the Spanish texts that have variable parts, by plain concatenation. Some functions return
 * a bare reason with no full stop, meant to be wrapped by cannot_rebuild(); others return a whole
 * sentence that already ends in one.
 */
#include "delta/messages.h"

namespace zul::delta_text {

std::string cannot_rebuild(const std::string& source, const std::string& reason) {
  // Adds the final full stop itself, so a reason that brings its own would end in two.
  return "No se pudo reconstruir la version a partir de " + source + ": " + reason + ".";
}

std::string cannot_rebuild_because(const std::string& source, const std::string& message) {
  std::string reason = message;
  // Only one full stop is dropped, and cannot_rebuild() puts it back: "es corto." and "es corto"
  // give the same text. An empty message is left alone, since back() needs at least one character.
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return cannot_rebuild(source, reason);
}

std::string invalid_zstd_because(const char* zstd_error) {
  return std::string(invalid_zstd) + " (" + zstd_error + ")";
}

// The number shown is the limit that was passed, not the window the data asked for; the two size
// texts below work the same way.
std::string window_too_large(std::uint64_t window_bytes) {
  return "pide una ventana de mas de " + std::to_string(window_bytes) + " bytes";
}

std::string result_too_large(std::uint64_t max_output) {
  return "el resultado supera el tamano maximo de " + std::to_string(max_output) + " bytes";
}

std::string patch_too_large(std::uint64_t max_patch) {
  return "el parche supera " + std::to_string(max_patch) + " bytes";
}

std::string block_ends_early(const char* block) {
  return std::string("el bloque de ") + block + " termina antes de tiempo";
}

std::string block_truncated(const char* block) {
  // For "control": "el bloque de control termina antes de tiempo (archivo truncado)".
  return block_ends_early(block) + " " + cut_short;
}

std::string block_has_more(const char* block) {
  return std::string("sobran datos en el bloque de ") + block;
}

std::string block_invalid(const char* compression, const char* block) {
  return std::string("datos ") + compression + " no validos en el bloque de " + block;
}

std::string block_bad_number(const char* block) {
  return std::string("numero no valido en el bloque de ") + block;
}

std::string no_memory_for(const char* compression) {
  return std::string("no hay memoria para el descompresor ") + compression;
}

std::string reads_outside(const std::string& old_path) {
  return "un paso lee fuera de " + old_path;
}

std::string other_size(const std::string& old_path) {
  return "no corresponde a " + old_path + " (otro tamano)";
}

std::string other_content(const std::string& old_path) {
  return "no corresponde a " + old_path + " (otro contenido)";
}

// A reason without a full stop, unlike zstd_base_too_large(), which is a sentence of its own.
std::string old_too_large(const std::string& old_path, std::uint64_t max_bytes) {
  return old_path + " supera " + std::to_string(max_bytes) + " bytes";
}

std::string cannot_read_old(const std::string& path, const std::string& why) {
  return "No se pudo leer " + path + " para aplicar el parche: " + why + ".";
}

std::string zstd_base_too_large(const std::string& path, std::uint64_t max_bytes) {
  return "No se aplica un parche zstd a " + path + ": supera " + std::to_string(max_bytes) +
         " bytes.";
}

std::string cannot_write(const std::string& path, const std::string& why) {
  return "No se pudo escribir en " + path + ": " + why + ".";
}

std::string cannot_read_download(const std::string& source, const std::string& why) {
  return "No se pudo leer lo descargado de " + source + ": " + why + ".";
}

std::string not_a_program(const std::string& name, const char* why) {
  return "No se puede leer " + name + " como programa de Windows: " + why + ".";
}

}  // namespace zul::delta_text
