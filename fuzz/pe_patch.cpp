// PE patches of both formats as they come from the network, each given to
// the decoder the list of kinds picks for it, applied to a fixed old
// program (fuzz/pe_old_program); the seed patches are made from it with
// pe-diff.
#include <fstream>
#include <iterator>
#include <string>

#include "delta/pe/apply.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  static const std::string base = [] {
    std::ifstream in(ZUL_FUZZ_PE_OLD, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  require(!base.empty(), "the old program is there");
  static zul::fuzz::memory_file old;
  static const std::string& old_path =
      old.hold(reinterpret_cast<const std::uint8_t*>(base.data()), base.size());
  const std::uint64_t max_output = 4u << 20;
  const std::string source = "http://127.0.0.1/ZUL/121/patches/00.zst";

  std::uint64_t written = 0;
  const zul::patch_kind& kind = zul::pe_kind_of(data, size);
  auto applied = zul::fuzz::apply_patch(kind, source, old_path, max_output, data, size, written);
  require(written <= max_output, "no more than the limit is written");
  if (applied) {
    std::uint64_t announced = 0;
    for (int i = 7; i >= 0; --i) announced = announced << 8 | data[56 + i];
    require(written == announced, "a patch applied gives the size it announces");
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
