// Patches applied once they are complete (bsdiff, PE): held in memory while
// they arrive, up to a cap, then read back block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/outcome.h"
#include "delta/kind.h"

namespace zul {

// The bytes of a patch, in pieces of a fixed size so that growing never
// copies what is held.
class held_patch {
 public:
  // Appends `size` bytes.
  void hold(const unsigned char* data, std::size_t size);
  void clear();
  std::uint64_t size() const { return size_; }

  // The held bytes from `at` up to `end` (at most), as far as they lie in
  // one piece; empty once `at` reaches `end`.
  std::pair<const unsigned char*, std::size_t> run(std::uint64_t at, std::uint64_t end) const;

  // Copies the `size` held bytes at `at`.
  void copy(std::uint64_t at, unsigned char* out, std::size_t size) const;

 private:
  std::vector<std::unique_ptr<unsigned char[]>> pieces_;
  std::uint64_t size_ = 0;
};

// A decoder that holds the patch until it is complete, then applies it. A
// patch over `max_patch` bytes fails with cause::too_large while it arrives
// and again at finish.
class held_decoder : public patch_decoder {
 public:
  held_decoder(const patch_io& io, std::uint64_t max_patch) : io_(io), max_patch_(max_patch) {}

  outcome<void> feed(const unsigned char* data, std::size_t size) override;
  outcome<void> restart() override;
  outcome<void> finish() override;

 protected:
  // Applies the complete patch held in `patch_`.
  virtual outcome<void> apply() = 0;

  const patch_io& io_;
  held_patch patch_;

 private:
  failure over_cap() const;

  std::uint64_t max_patch_;
  bool over_cap_ = false;
};

}  // namespace zul
