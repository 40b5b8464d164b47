// Random access to the bytes of one file, from memory or from disk: what a
// difference reads its old bytes from, and what a program is scanned in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/outcome.h"
#include "delta/messages.h"

namespace zul {

class byte_source {
 public:
  virtual ~byte_source() = default;
  virtual std::uint64_t size() const = 0;
  // The `size` bytes at `at`, all inside the file; a failed read fails
  // with cause::decode.
  virtual outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size) = 0;
};

// A file held in memory by the caller.
class memory_source : public byte_source {
 public:
  memory_source(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size) override {
    if (at > size_ || size > size_ - at)
      return failure{cause::decode, delta_text::read_outside_file};
    std::memcpy(out, data_ + at, size);
    return {};
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

}  // namespace zul
