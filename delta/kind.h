// One kind of patch, as the updater meets it: told by its first bytes, then
// fed while it arrives, started over when its transfer does, and finished
// into the new release. Each kind lives in a folder of its own and is named
// in the list of kinds (kinds.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/chunk_observer.h"
#include "base/outcome.h"

namespace zul {

// What a patch's first bytes say about one kind.
enum class recognition { no, yes, need_more };

// Where a patch is read from and written to. The patch comes from the
// network and is trusted for nothing.
struct patch_io {
  std::string source;        // the patch, as messages name it (its URL)
  std::string old_path;      // the installed release it starts from
  std::FILE* output;         // the new release, written from its current position
  std::string output_path;   // the output, as messages name it
  chunk_observer observer;   // sees every byte written, in order
  std::uint64_t max_output;  // a longer result fails with cause::too_large
};

// One patch turned into the new release. A patch that does not give it
// fails with cause::decode (another way of fetching the release is then
// tried), a result over the limit with cause::too_large, a failed write with
// cause::file; the output is then incomplete.
class patch_decoder {
 public:
  virtual ~patch_decoder() = default;

  // Takes the next `size` bytes of the patch.
  virtual outcome<void> feed(const unsigned char* data, std::size_t size) = 0;

  // Forgets every byte fed so far and empties what was written, for a patch
  // that starts over from its first byte.
  virtual outcome<void> restart() = 0;

  // Once the whole patch has been fed: succeeds when the new release is
  // whole in the output.
  virtual outcome<void> finish() = 0;
};

// A kind of patch: how to tell it and how to decode it.
struct patch_kind {
  const char* name;
  // Whether a patch starting with `head` is of this kind, or more bytes are
  // needed to tell.
  recognition (*recognise)(const unsigned char* head, std::size_t size);
  // A decoder for one patch of this kind; `io` must outlive it.
  outcome<std::unique_ptr<patch_decoder>> (*create)(const patch_io& io);
};

// What `head` says of a kind whose patches all start with the `magic_size`
// bytes at `magic`.
inline recognition recognise_magic(const unsigned char* head, std::size_t size, const void* magic,
                                   std::size_t magic_size) {
  const std::size_t compared = std::min(size, magic_size);
  if (std::memcmp(head, magic, compared) != 0) return recognition::no;
  return compared < magic_size ? recognition::need_more : recognition::yes;
}

// patch_kind::create for a decoder type constructed from the io alone.
template <typename decoder>
outcome<std::unique_ptr<patch_decoder>> create_decoder(const patch_io& io) {
  return std::unique_ptr<patch_decoder>(new decoder(io));
}

}  // namespace zul
