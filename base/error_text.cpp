// Which words of base/messages.h tell each C runtime error number; the same
// on every platform, since both layers report errno from the C runtime.
#include <cerrno>
#include <cstring>

#include "base/error_text.h"
#include "base/messages.h"

namespace zul {

std::string describe_error(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
      return base_text::permission_denied;
    case ENOENT:
      return base_text::not_found;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return base_text::disk_full;
    case EROFS:
      return base_text::read_only_disk;
    case EISDIR:
      return base_text::is_directory;
    case ENOTDIR:
      return base_text::not_a_directory;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return base_text::in_use;
    case EIO:
      return base_text::input_output;
    case ENAMETOOLONG:
      return base_text::path_too_long;
    case EEXIST:
      return base_text::already_exists;
#ifdef ELOOP
    case ELOOP:
      return base_text::is_symbolic_link;
#endif
#ifdef ENXIO
    case ENXIO:
      return base_text::is_special_file;
#endif
    default:
      return base_text::other_system_error(error_number);
  }
}

}  // namespace zul
