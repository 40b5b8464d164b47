// Patches and compressed copies as they come from the network. The first
// byte picks the way ('p': a patch from a fixed old release, anything else:
// a compressed copy); the rest is the zstd frame.
#include <cstring>

#include "base/file_handle.h"
#include "delta/zstd/frame.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  static const std::string base = zul::fuzz::old_release();
  static zul::fuzz::memory_file file;
  static zul::file_handle sink(std::fopen("/dev/null", "wb"));
  if (size == 0) return 0;
  const bool patch = data[0] == 'p';
  // A small output cap: an overrun is reached quickly, and a larger one
  // would only take longer to get there.
  const zul::decode_limits limits{
      4u << 20, patch ? zul::patch_window_log_max : zul::compressed_window_log_max};
  const std::string& path = file.hold(data + 1, size - 1);
  zul::file_handle input(std::fopen(path.c_str(), "rb"));
  require(input != nullptr, "the memory file opens");

  zul::fuzz::byte_count written;
  zul::patch_base old;
  if (patch) old = {reinterpret_cast<const unsigned char*>(base.data()), base.size()};
  auto decoded = zul::decode_into(input.get(), "http://127.0.0.1/ZUL/120/ZUL.exe.zst", sink.get(),
                                  "ZUL.exe", limits, old, written.observer());
  require(written.total <= limits.max_output, "no more than the limit is written");
  if (!decoded) {
    const zul::cause why = decoded.error().cause;
    require(why == zul::cause::decode || why == zul::cause::too_large,
            "a refusal is a decode failure or an overrun");
    require(zul::fuzz::plain_ascii(decoded.error().message), "the message is plain ASCII");
    require(decoded.error().message.find("ZUL.exe.zst") != std::string::npos,
            "the message names the source");
  }
  return 0;
}
