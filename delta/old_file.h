// The installed release a patch is applied to, read where the patch says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/outcome.h"
#include "delta/byte_source.h"

namespace zul {

// Largest old file held in memory while a patch is applied: as large as the
// largest program a PE patch is made from, and as the largest patch held.
inline constexpr std::uint64_t old_held_max_bytes = 256u << 20;

// The old file, opened for reading at any offset. One of up to
// old_held_max_bytes is held in memory as it is read, in blocks of 64 KiB
// that are each read from the disk once at most: however a patch jumps about
// it, its reads cost no more than reading the file once, and what is held
// grows only with what the patch reads. A larger file is read through 1 MiB
// of 4 KiB blocks, so that the many small reads of a patch's steps cost no
// system call each; each read that misses them is counted (costly_reads())
// for the caller to charge. A failure to read the file is not the disk's:
// another way of fetching the release may still work, so it is a decode
// failure (cause::decode) naming the file.
class old_file : public byte_source {
 public:
  // Opens `path` and takes its length.
  outcome<void> open(const std::string& path);

  // The length taken when it was opened.
  std::uint64_t size() const override { return size_; }

  // Reads `size` bytes at `at` into `out`; the file must still hold them.
  outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size) override;

  // How many reads so far went to the disk for a file too large to hold.
  std::uint64_t costly_reads() const { return costly_reads_; }

 private:
  outcome<void> read_held(std::uint64_t at, unsigned char* out, std::size_t size);
  outcome<void> read_cached(std::uint64_t at, unsigned char* out, std::size_t size);
  outcome<void> read_file(std::uint64_t at, unsigned char* out, std::size_t size);
  failure unreadable(const std::string& why) const;

  std::string path_;
  file_handle file_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;  // of the file, for the next read from it
  // A held file: its blocks, each empty until read.
  std::vector<std::unique_ptr<unsigned char[]>> held_blocks_;
  // A larger one: the blocks in memory and, per slot, 1 + the block it
  // holds, or 0.
  std::unique_ptr<unsigned char[]> cache_;
  std::unique_ptr<std::uint64_t[]> cached_;
  std::uint64_t costly_reads_ = 0;
};

}  // namespace zul
