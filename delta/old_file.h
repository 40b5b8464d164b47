// The installed release a patch is applied to, read where the patch says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file_handle.h"
#include "base/outcome.h"

namespace zul {

// The old file, opened for reading at any offset. A failure to read it is
// not the disk's: another way of fetching the release may still work, so it
// is a decode failure (cause::decode) naming the file.
class old_file {
 public:
  // Opens `path` and takes its length.
  outcome<void> open(const std::string& path);

  // The length taken when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads `size` bytes at `at` into `out`; the file must still hold them.
  outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size);

 private:
  failure unreadable(const std::string& why) const;

  std::string path_;
  file_handle file_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace zul
