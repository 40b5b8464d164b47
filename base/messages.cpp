#include "base/messages.h"

namespace zul::base_text {

std::string other_system_error(int error_number) {
  return "error del sistema " + std::to_string(error_number);
}

}  // namespace zul::base_text
