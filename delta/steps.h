// The difference that bsdiff and PE patches share: a list of steps, each
// "add, insert, seek", applied to old bytes to give the new file in order.
// Add the next diff bytes to as many old bytes, copy bytes from the extra
// block, move in the old file. A kind supplies the steps, the two blocks and
// the old bytes (the old file itself, or what is predicted of it).
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "delta/block_stream.h"
#include "delta/byte_source.h"
#include "delta/kind.h"
#include "delta/old_file.h"

namespace zul {

struct step {
  std::uint64_t add = 0;
  std::uint64_t insert = 0;
  std::int64_t seek = 0;
};

// The steps of a difference, read one at a time from its control block.
class step_source {
 public:
  virtual ~step_source() = default;
  virtual outcome<void> next(step& out) = 0;
  // Succeeds when every step has been read.
  virtual outcome<void> check_end() = 0;
};

struct difference {
  step_source& steps;
  block_stream& diff;
  block_stream& extra;
  byte_source& old;
  const old_file& disk;    // the file under `old`: its costly reads count against the progress
  std::uint64_t new_size;  // checked against io.max_output by the caller
};

// Applies `patch` into io.output, every byte passed to io.observer. Each
// step is checked before it is used: against the old bytes and the new
// size, and the blocks must end with the last step. The work is bounded by
// the output: steps that write too little for what they cost are refused
// early (see steps.cpp), so a hostile patch costs about what a genuine one
// of the same output does. Memory: a few buffers of 64 KiB.
outcome<void> apply_steps(const difference& patch, const patch_io& io);

}  // namespace zul
