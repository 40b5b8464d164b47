// The installed release a patch is applied to, read where the patch says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/file_handle.h"
#include "base/outcome.h"
#include "delta/byte_source.h"

namespace zul {

// The old file, opened for reading at any offset. Small reads are served
// from blocks of the file held in memory (1 MiB of them), so that the many
// small reads of a patch's steps, which jump about the old file, cost no
// system call each. A failure to read it is not the disk's: another way of
// fetching the release may still work, so it is a decode failure
// (cause::decode) naming the file.
class old_file : public byte_source {
 public:
  // Opens `path` and takes its length.
  outcome<void> open(const std::string& path);

  // The length taken when it was opened.
  std::uint64_t size() const override { return size_; }

  // Reads `size` bytes at `at` into `out`; the file must still hold them.
  outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size) override;

  // How many reads so far went to the disk rather than the blocks held.
  std::uint64_t disk_reads() const { return disk_reads_; }

 private:
  outcome<void> read_file(std::uint64_t at, unsigned char* out, std::size_t size);
  failure unreadable(const std::string& why) const;

  std::string path_;
  file_handle file_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;  // of the file, for the next read from it
  std::unique_ptr<unsigned char[]> blocks_;
  std::unique_ptr<std::uint64_t[]> held_;  // per slot: 1 + the block it holds, or 0
  std::uint64_t disk_reads_ = 0;
};

}  // namespace zul
