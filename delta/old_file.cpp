#include "delta/old_file.h"

#include <cerrno>

#include "platform/platform.h"

namespace zul {

outcome<void> old_file::open(const std::string& path) {
  path_ = path;
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) return unreadable(describe_error(errno));
  auto length = platform::file_length(file_.get(), path);
  if (!length) return unreadable(describe_error(errno));
  size_ = *length;
  return {};
}

outcome<void> old_file::read(std::uint64_t at, unsigned char* out, std::size_t size) {
  if (at > size_ || size > size_ - at) return unreadable("es mas corto que al empezar");
  if (at != position_) {
    if (!platform::seek_file(file_.get(), at, path_)) return unreadable(describe_error(errno));
    position_ = at;
  }
  errno = 0;
  const std::size_t got = std::fread(out, 1, size, file_.get());
  position_ += got;
  if (got != size) {
    return unreadable(std::ferror(file_.get()) ? describe_error(errno)
                                               : "es mas corto que al empezar");
  }
  return {};
}

failure old_file::unreadable(const std::string& why) const {
  return failure{cause::decode,
                 "No se pudo leer " + path_ + " para aplicar el parche: " + why + "."};
}

}  // namespace zul
