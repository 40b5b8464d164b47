// C runtime error numbers in the words of the updater's messages.
#pragma once

#include <string>

namespace zul {

// A short Spanish description of a C runtime error number (errno), for
// messages such as "permiso denegado" or "no queda espacio en el disco".
std::string describe_error(int error_number);

}  // namespace zul
