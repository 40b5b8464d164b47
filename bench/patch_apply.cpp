// patch_apply OLD PATCH NEW: applies a bsdiff patch from OLD into NEW the
// way the updater does (the patch held, OLD read where its steps say, NEW
// written in order and hashed while written), and prints the seconds taken.
// bench/patch-apply runs it under GNU time beside Debian's bspatch.
#include <chrono>
#include <cstdio>
#include <string>

#include "delta/bsdiff.h"
#include "platform/platform.h"
#include "verify/minisign.h"

namespace {

void hash_chunk(void* digest, const unsigned char* data, std::size_t size) {
  static_cast<zul::file_digest*>(digest)->update(data, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: %s ANTERIOR PARCHE NUEVO\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  zul::bsdiff_decoder decoder(argv[2], std::uint64_t{1} << 40);
  zul::file_handle patch(std::fopen(argv[2], "rb"));
  zul::file_handle out(std::fopen(argv[3], "wb"));
  if (!patch || !out) {
    std::fprintf(stderr, "No se pudo abrir %s o %s\n", argv[2], argv[3]);
    return 1;
  }
  unsigned char buffer[64 << 10];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, patch.get())) > 0) {
    if (auto fed = decoder.feed(buffer, got); !fed) {
      std::fprintf(stderr, "%s\n", fed.error().message.c_str());
      return 1;
    }
  }
  zul::file_digest digest;
  auto applied = decoder.apply(argv[1], out.get(), argv[3], {hash_chunk, &digest});
  if (applied) applied = zul::platform::sync_file(out.get(), argv[3]);
  if (!applied) {
    std::fprintf(stderr, "%s\n", applied.error().message.c_str());
    return 1;
  }
  digest.finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", seconds);
  return 0;
}
