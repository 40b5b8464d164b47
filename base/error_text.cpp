// C runtime error numbers in the words of the updater's messages; the same
// on every platform, since both layers report errno from the C runtime.
#include <cerrno>
#include <cstring>

#include "base/error_text.h"

namespace zul {

std::string describe_error(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
      return "permiso denegado";
    case ENOENT:
      return "no existe";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "no queda espacio en el disco";
    case EROFS:
      return "el disco es de solo lectura";
    case EISDIR:
      return "es un directorio";
    case ENOTDIR:
      return "una parte de la ruta no es un directorio";
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return "el archivo esta en uso";
    case EIO:
      return "error de entrada/salida";
    case ENAMETOOLONG:
      return "la ruta es demasiado larga";
    case EEXIST:
      return "ya existe";
#ifdef ELOOP
    case ELOOP:
      return "es un enlace simbolico";
#endif
#ifdef ENXIO
    case ENXIO:
      return "es un archivo especial";
#endif
    default:
      return "error del sistema " + std::to_string(error_number);
  }
}

}  // namespace zul
