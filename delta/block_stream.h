// One compressed block of a held patch (bzip2 in bsdiff, zstd in PE
// patches), decompressed a buffer at a time as it is read: the
// decompressor is called once per buffer, never once per small read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/outcome.h"
#include "delta/held_patch.h"

namespace zul {

class block_stream {
 public:
  // The block is `patch`'s bytes [begin, end); `source` and `name` name it
  // in messages. Both must outlive the stream.
  block_stream(const held_patch& patch, std::uint64_t begin, std::uint64_t end,
               const std::string& source, const char* name);
  virtual ~block_stream() = default;
  block_stream(const block_stream&) = delete;
  block_stream& operator=(const block_stream&) = delete;

  // The block's next `size` bytes.
  outcome<void> read(unsigned char* out, std::size_t size);

  // The block's next byte.
  outcome<unsigned char> byte() {
    if (at_ == held_) {
      if (auto filled = fill_wanted(); !filled) return filled.error();
    }
    return buffer_[at_++];
  }

  // Succeeds when every byte of the block has been read.
  outcome<void> check_end();

  const std::string& source() const { return source_; }
  const char* name() const { return name_; }

 protected:
  // Decompresses the next bytes into `out` (up to `capacity`): how many. It
  // sets `ended_` at the end of the compressed stream; damaged or cut input
  // fails.
  virtual outcome<std::size_t> decompress(unsigned char* out, std::size_t capacity) = 0;

  // The next compressed bytes, as far as they lie in one piece of the patch;
  // empty once the block is used up.
  std::pair<const unsigned char*, std::size_t> next_input();
  bool input_left() const { return next_ < end_; }
  // True while compressed bytes of the block are left, given to the
  // decompressor or not.
  virtual bool unused_input() const = 0;

  bool ended_ = false;

 private:
  outcome<void> fill();
  // fill(), failing when the block ended with nothing more.
  outcome<void> fill_wanted();

  const held_patch& patch_;
  std::uint64_t next_;  // the first byte not yet given to the decompressor
  std::uint64_t end_;
  const std::string& source_;
  const char* name_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t at_ = 0;
  std::size_t held_ = 0;
};

}  // namespace zul
