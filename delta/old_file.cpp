/*
 * Serves reads at any offset through one of two buffers, which open() picks by the file's length:
 * blocks kept until the next open, or a cache whose slots are overwritten as reads move on. read()
 * checks the range once, and the paths below it rely on that to index blocks and subtract offsets
 * from size_ without wrapping. Both paths fetch through read_file(), which tracks the file
 * position so that consecutive reads need no seek.
 */
#include "delta/old_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "delta/messages.h"
#include "platform/platform.h"

namespace zul {
namespace {

// A held file's blocks.
constexpr std::size_t held_block_bytes = 64u << 10;
// A larger file's: block n is held in slot n % slots, if anywhere.
constexpr std::size_t cache_block_bytes = 4u << 10;
constexpr std::size_t slots = 256;
// Larger reads of a larger file go to the disk directly.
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
  held_blocks_.clear();
  cache_.reset();
  cached_.reset();
  if (size_ <= old_held_max_bytes) {
    // Rounds up: 100,000 bytes take two blocks. An empty file takes none, and read() then lets
    // only zero-byte reads through, which index nothing.
    held_blocks_.resize(
        static_cast<std::size_t>((size_ + held_block_bytes - 1) / held_block_bytes));
  } else {
    // Left uninitialised: a block is read before it is marked held.
    cache_.reset(new unsigned char[slots * cache_block_bytes]);
    // The parentheses zero the array, which marks every slot empty.
    cached_.reset(new std::uint64_t[slots]());
  }
  return {};
}

outcome<void> old_file::read(std::uint64_t at, unsigned char* out, std::size_t size) {
  // Compared by subtraction because at + size could wrap round and pass.
  if (at > size_ || size > size_ - at) return unreadable(delta_text::shorter_than_before);
  return cache_ ? read_cached(at, out, size) : read_held(at, out, size);
}

outcome<void> old_file::read_held(std::uint64_t at, unsigned char* out, std::size_t size) {
  while (size > 0) {
    const auto block = static_cast<std::size_t>(at / held_block_bytes);
    std::unique_ptr<unsigned char[]>& held = held_blocks_[block];
    if (!held) {
      const std::uint64_t from = std::uint64_t{block} * held_block_bytes;
      // The last block may be short: in a file of 100,000 bytes, block 1 starts at 65,536 and
      // holds 34,464.
      const auto fill =
          static_cast<std::size_t>(std::min<std::uint64_t>(held_block_bytes, size_ - from));
      // Left uninitialised: read whole before it is kept.
      std::unique_ptr<unsigned char[]> bytes(new unsigned char[fill]);
      if (auto read = read_file(from, bytes.get(), fill); !read) return read;
      // Kept only after a full read, so a failed one leaves the block empty and a later call tries
      // again.
      held = std::move(bytes);
    }
    const auto into = static_cast<std::size_t>(at % held_block_bytes);
    // Stops at the block's end: 10 bytes at 65,530 come as 6 from block 0 and 4 from block 1.
    const std::size_t part = std::min(size, held_block_bytes - into);
    std::memcpy(out, held.get() + into, part);
    at += part;
    out += part;
    size -= part;
  }
  return {};
}

outcome<void> old_file::read_cached(std::uint64_t at, unsigned char* out, std::size_t size) {
  // Passes the cache by and leaves its slots as they were; the read counts as one, whatever its
  // size.
  if (size >= direct_bytes) {
    ++costly_reads_;
    return read_file(at, out, size);
  }
  while (size > 0) {
    const std::uint64_t block = at / cache_block_bytes;
    // Blocks 256 apart displace each other: 3 and 259 share slot 3, told apart by their marks 4
    // and 260.
    const std::size_t slot = static_cast<std::size_t>(block % slots);
    unsigned char* held = cache_.get() + slot * cache_block_bytes;
    if (cached_[slot] != block + 1) {
      const std::uint64_t from = block * cache_block_bytes;
      const auto fill =
          static_cast<std::size_t>(std::min<std::uint64_t>(cache_block_bytes, size_ - from));
      // Unmarked before the read, since one that fails midway may already have overwritten part of
      // the block held here.
      cached_[slot] = 0;
      ++costly_reads_;
      if (auto read = read_file(from, held, fill); !read) return read;
      cached_[slot] = block + 1;
    }
    const auto into = static_cast<std::size_t>(at % cache_block_bytes);
    const std::size_t part = std::min(size, cache_block_bytes - into);
    std::memcpy(out, held + into, part);
    at += part;
    out += part;
    size -= part;
  }
  return {};
}

outcome<void> old_file::read_file(std::uint64_t at, unsigned char* out, std::size_t size) {
  if (at != position_) {
    if (!platform::seek_file(file_.get(), at, path_)) return unreadable(describe_error(errno));
    position_ = at;
  }
  errno = 0;
  const std::size_t got = std::fread(out, 1, size, file_.get());
  // Counts what was really read, so position_ stays right after a short read too.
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
