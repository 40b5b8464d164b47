// Every text delta/ shows a user: Spanish in plain ASCII.
// Fixed reasons are constants; a text with parts is a function. A reason is
// the part after "a partir de URL: " and has no final full stop.
#pragma once

#include <cstdint>
#include <string>

namespace zul::delta_text {

// --- a patch or compressed copy that does not give the release ---

// "No se pudo reconstruir la version a partir de SOURCE: REASON."
std::string cannot_rebuild(const std::string& source, const std::string& reason);
// The same for a reason given by another step, whose message ends its own
// sentence.
std::string cannot_rebuild_because(const std::string& source, const std::string& message);

// What every reason about a patch cut short ends with.
inline constexpr const char* cut_short = "(archivo truncado)";
inline constexpr const char* truncated = "el archivo termina antes de tiempo (archivo truncado)";
inline constexpr const char* data_after_the_end = "hay datos despues del final";
inline constexpr const char* no_memory_for_zstd = "no hay memoria para el descompresor";
inline constexpr const char* invalid_zstd = "datos zstd no validos";
// invalid_zstd with zstd's own name for the fault.
std::string invalid_zstd_because(const char* zstd_error);
std::string window_too_large(std::uint64_t window_bytes);
std::string result_too_large(std::uint64_t max_output);
std::string patch_too_large(std::uint64_t max_patch);

// The blocks of a patch, as reasons name them.
inline constexpr const char* control_block = "control";
inline constexpr const char* diff_block = "diferencias";
inline constexpr const char* extra_block = "datos nuevos";
inline constexpr const char* map_block = "direcciones";
inline constexpr const char* body_block = "programa nuevo";
std::string block_ends_early(const char* block);
std::string block_truncated(const char* block);
std::string block_has_more(const char* block);
std::string block_invalid(const char* compression, const char* block);
std::string block_bad_number(const char* block);
std::string no_memory_for(const char* compression);

// The steps of a difference.
inline constexpr const char* too_many_steps = "el bloque de control tiene demasiados pasos";
inline constexpr const char* negative_length = "un paso tiene una longitud negativa";
inline constexpr const char* writes_past_size = "un paso escribe mas alla del tamano anunciado";
std::string reads_outside(const std::string& old_path);

// bsdiff's header.
inline constexpr const char* not_bsdiff = "no es un parche bsdiff";
inline constexpr const char* negative_size = "la cabecera indica un tamano negativo";
inline constexpr const char* blocks_outside_truncated =
    "la cabecera indica bloques fuera del parche (archivo truncado)";

// A PE patch's header and its old program.
inline constexpr const char* not_pe_patch = "no es un parche de programa de Windows";
inline constexpr const char* unknown_version = "version de formato desconocida";
inline constexpr const char* bad_header = "cabecera no valida";
inline constexpr const char* blocks_outside = "la cabecera indica bloques fuera del parche";
inline constexpr const char* data_after_blocks = "sobran datos tras el ultimo bloque";
inline constexpr const char* map_too_large = "el mapa de direcciones es demasiado grande";
inline constexpr const char* map_out_of_order = "el mapa de direcciones no esta ordenado";
inline constexpr const char* not_the_announced_file =
    "el resultado no es el archivo que el parche anuncia";
std::string other_size(const std::string& old_path);
std::string other_content(const std::string& old_path);
std::string old_too_large(const std::string& old_path, std::uint64_t max_bytes);

// --- the installed release a patch starts from ---

// "No se pudo leer PATH para aplicar el parche: WHY."
std::string cannot_read_old(const std::string& path, const std::string& why);
inline constexpr const char* shorter_than_before = "es mas corto que al empezar";
std::string zstd_base_too_large(const std::string& path, std::uint64_t max_bytes);

// --- files written and read ---

std::string cannot_write(const std::string& path, const std::string& why);
std::string cannot_read_download(const std::string& source, const std::string& why);

// --- Windows programs (delta/pe/image) ---

// "No se puede leer NAME como programa de Windows: WHY."
std::string not_a_program(const std::string& name, const char* why);
inline constexpr const char* program_too_short = "es demasiado corto";
inline constexpr const char* no_mz = "no empieza por MZ";
inline constexpr const char* pe_header_outside = "la cabecera PE queda fuera del archivo";
inline constexpr const char* no_pe_signature = "falta la firma PE";
inline constexpr const char* not_x86 = "no es un programa de 32 o 64 bits para x86";
inline constexpr const char* bad_section_count = "numero de secciones no valido";
inline constexpr const char* optional_header_short = "cabecera opcional demasiado corta";
inline constexpr const char* section_table_outside =
    "la tabla de secciones queda fuera de la cabecera";
inline constexpr const char* section_outside_file = "una seccion queda fuera del archivo";
inline constexpr const char* section_outside_space =
    "una seccion queda fuera del espacio de direcciones";
inline constexpr const char* relocations_too_large =
    "la tabla de reubicaciones es demasiado grande";
inline constexpr const char* relocations_outside =
    "la tabla de reubicaciones queda fuera del archivo";
inline constexpr const char* read_outside_file = "lectura fuera del archivo";

}  // namespace zul::delta_text
