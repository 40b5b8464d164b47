// patch_apply OLD PATCH NEW: applies a patch of any kind (told apart by its
// first bytes, as the updater does) from OLD into NEW the way the updater
// does (a bsdiff or PE patch held, then OLD read where its steps say; a zstd
// patch decoded while it is read; NEW written in order and hashed while
// written), and prints the seconds taken. bench/patch-apply runs it under
// GNU time beside Debian's bspatch.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "delta/kinds.h"
#include "platform/platform.h"
#include "verify/minisign.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: %s ANTERIOR PARCHE NUEVO\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  zul::file_handle patch(std::fopen(argv[2], "rb"));
  zul::file_handle out(std::fopen(argv[3], "wb"));
  if (!patch || !out) {
    std::fprintf(stderr, "No se pudo abrir %s o %s\n", argv[2], argv[3]);
    return 1;
  }
  std::vector<unsigned char> buffer(64 << 10);
  std::size_t got = std::fread(buffer.data(), 1, buffer.size(), patch.get());
  const zul::patch_kind* kind = nullptr;
  if (zul::recognise_patch(buffer.data(), got, kind) != zul::recognition::yes) {
    std::fprintf(stderr, "%s: tipo de parche desconocido\n", argv[2]);
    return 1;
  }
  zul::file_digest digest;
  const zul::chunk_observer hashing{
      zul::chunk_observer::bytes::member<&zul::file_digest::update>(digest), {}};
  const zul::patch_io io{argv[2], argv[1], out.get(), argv[3], hashing, std::uint64_t{1} << 40};
  auto decoder = kind->create(io);
  zul::outcome<void> applied = decoder ? zul::outcome<void>() : decoder.error();
  for (; applied && got > 0; got = std::fread(buffer.data(), 1, buffer.size(), patch.get())) {
    applied = (*decoder)->feed(buffer.data(), got);
  }
  if (applied) applied = (*decoder)->finish();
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
