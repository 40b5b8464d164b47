// bsdiff patches as they come from the network, applied to a fixed old
// release; scripts/fuzz's seed patches are made from the same lines.
#include <cstring>

#include "base/file_handle.h"
#include "delta/bsdiff/bsdiff.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  static const std::string base = zul::fuzz::old_release();
  static zul::fuzz::memory_file old;
  static const std::string& old_path =
      old.hold(reinterpret_cast<const std::uint8_t*>(base.data()), base.size());
  // A small output cap: an overrun is reached quickly.
  const std::uint64_t max_output = 4u << 20;
  const std::string source = "http://127.0.0.1/ZUL/120/patches/00.zst";

  std::uint64_t written = 0;
  auto applied = zul::fuzz::apply_patch(zul::bsdiff_patch_kind, source, old_path, max_output, data,
                                        size, written);
  require(written <= max_output, "no more than the limit is written");
  if (applied) {
    // Only a patch that gave exactly the size its header announced.
    std::uint64_t announced = 0;
    for (int i = 6; i >= 0; --i) announced = announced << 8 | data[24 + i];
    require(size >= 32 && (data[31] & 0x7F) == 0 && written == announced,
            "a patch applied gives the size it announces");
  } else {
    const zul::cause why = applied.error().cause;
    require(why == zul::cause::decode || why == zul::cause::too_large,
            "a refusal is a decode failure or an overrun");
    require(zul::fuzz::plain_ascii(applied.error().message), "the message is plain ASCII");
    require(applied.error().message.find(source) != std::string::npos,
            "the message names the source");
  }
  return 0;
}
