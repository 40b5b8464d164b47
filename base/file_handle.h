// Ownership of a C standard I/O file.
#pragma once

#include <cstdio>
#include <memory>

namespace zul {

// Owns a standard I/O file; closes it when dropped. Move-only.
struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

}  // namespace zul
