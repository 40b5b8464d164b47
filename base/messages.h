// Every text of base/ a user may see: the words for what the system says
// went wrong, which the rooms' messages end with.
#pragma once

#include <string>

namespace zul::base_text {

// What the system says of a file or a path.
inline constexpr const char* permission_denied = "permiso denegado";
inline constexpr const char* not_found = "no existe";
inline constexpr const char* disk_full = "no queda espacio en el disco";
inline constexpr const char* read_only_disk = "el disco es de solo lectura";
inline constexpr const char* is_directory = "es un directorio";
inline constexpr const char* not_a_directory = "una parte de la ruta no es un directorio";
inline constexpr const char* in_use = "el archivo esta en uso";
inline constexpr const char* input_output = "error de entrada/salida";
inline constexpr const char* path_too_long = "la ruta es demasiado larga";
inline constexpr const char* already_exists = "ya existe";
inline constexpr const char* is_symbolic_link = "es un enlace simbolico";
inline constexpr const char* is_special_file = "es un archivo especial";

// A C runtime error number that has no words of its own: "error del sistema N".
std::string other_system_error(int error_number);

}  // namespace zul::base_text
