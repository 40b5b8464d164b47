#include "delta/old_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "delta/messages.h"
#include "platform/platform.h"

namespace zul {
namespace {

constexpr std::size_t block_bytes = 4u << 10;
// Block n of the file is held in slot n % slots, if anywhere.
constexpr std::size_t slots = 256;
// Larger reads go to the disk directly.
constexpr std::size_t direct_bytes = 32u << 10;

}  // namespace

outcome<void> old_file::open(const std::string& path) {
  path_ = path;
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) return unreadable(describe_error(errno));
  // The blocks are the only buffer: a second one in stdio would copy every
  // byte twice.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  auto length = platform::file_length(file_.get(), path);
  if (!length) return unreadable(describe_error(errno));
  size_ = *length;
  position_ = 0;
  // Left uninitialised: a block is read before it is marked held.
  blocks_.reset(new unsigned char[slots * block_bytes]);
  held_.reset(new std::uint64_t[slots]());
  return {};
}

outcome<void> old_file::read(std::uint64_t at, unsigned char* out, std::size_t size) {
  if (at > size_ || size > size_ - at) return unreadable(delta_text::shorter_than_before);
  if (size >= direct_bytes) return read_file(at, out, size);
  while (size > 0) {
    const std::uint64_t block = at / block_bytes;
    const std::size_t slot = static_cast<std::size_t>(block % slots);
    unsigned char* held = blocks_.get() + slot * block_bytes;
    if (held_[slot] != block + 1) {
      const std::uint64_t from = block * block_bytes;
      const auto fill =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, size_ - from));
      held_[slot] = 0;
      if (auto read = read_file(from, held, fill); !read) return read;
      held_[slot] = block + 1;
    }
    const auto into = static_cast<std::size_t>(at % block_bytes);
    const std::size_t part = std::min(size, block_bytes - into);
    std::memcpy(out, held + into, part);
    at += part;
    out += part;
    size -= part;
  }
  return {};
}

outcome<void> old_file::read_file(std::uint64_t at, unsigned char* out, std::size_t size) {
  ++disk_reads_;
  if (at != position_) {
    if (!platform::seek_file(file_.get(), at, path_)) return unreadable(describe_error(errno));
    position_ = at;
  }
  errno = 0;
  const std::size_t got = std::fread(out, 1, size, file_.get());
  position_ += got;
  if (got != size) {
    return unreadable(std::ferror(file_.get()) ? describe_error(errno)
                                               : delta_text::shorter_than_before);
  }
  return {};
}

failure old_file::unreadable(const std::string& why) const {
  return failure{cause::decode, delta_text::cannot_read_old(path_, why)};
}

}  // namespace zul
