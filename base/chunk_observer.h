// A watcher of bytes on their way into a file.
#pragma once

#include <cstddef>

namespace zul {

// Sees every received byte, in order, as it is written (used to hash a
// release while it arrives).
struct chunk_observer {
  void (*observe)(void* context, const unsigned char* data, std::size_t size) = nullptr;
  void* context = nullptr;
  // Called when the bytes seen so far are dropped and the file starts over
  // from its first byte; may be null when that never happens.
  void (*restart)(void* context) = nullptr;
};

}  // namespace zul
