// A watcher of bytes on their way into a file.
#pragma once

#include <cstddef>

#include "base/function_ref.h"

namespace zul {

// Sees every received byte, in order, as it is written (used to hash a
// release while it arrives). What it refers to must outlive the transfer or
// decoder it is given to.
struct chunk_observer {
  using bytes = function_ref<void(const unsigned char* data, std::size_t size)>;
  using start_over = function_ref<void()>;

  // Given each chunk; may be empty.
  bytes observe;
  // Called when the bytes seen so far are dropped and the file starts over
  // from its first byte; may be empty when that never happens.
  start_over restart;
};

}  // namespace zul
