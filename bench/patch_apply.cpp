// patch_apply OLD PATCH NEW: applies a bsdiff or PE patch (told apart by its
// first bytes) from OLD into NEW the way the updater does (the patch held,
// OLD read where its steps say, NEW written in order and hashed while
// written), and prints the seconds taken.
// bench/patch-apply runs it under GNU time beside Debian's bspatch.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delta/bsdiff.h"
#include "delta/pe/patch.h"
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
  zul::file_handle patch(std::fopen(argv[2], "rb"));
  zul::file_handle out(std::fopen(argv[3], "wb"));
  if (!patch || !out) {
    std::fprintf(stderr, "No se pudo abrir %s o %s\n", argv[2], argv[3]);
    return 1;
  }
  std::vector<unsigned char> held;
  unsigned char buffer[64 << 10];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, patch.get())) > 0) {
    held.insert(held.end(), buffer, buffer + got);
  }
  const bool pe = held.size() >= zul::pe_patch_kind_size &&
                  std::memcmp(held.data(), zul::pe_patch_kind, zul::pe_patch_kind_size) == 0;
  zul::bsdiff_decoder bsdiff(argv[2], std::uint64_t{1} << 40);
  zul::pe_patch_decoder pe_patch(argv[2], std::uint64_t{1} << 40);
  auto fed = pe ? pe_patch.feed(held.data(), held.size()) : bsdiff.feed(held.data(), held.size());
  if (!fed) {
    std::fprintf(stderr, "%s\n", fed.error().message.c_str());
    return 1;
  }
  std::vector<unsigned char>().swap(held);
  zul::file_digest digest;
  auto applied = pe ? pe_patch.apply(argv[1], out.get(), argv[3], {hash_chunk, &digest})
                    : bsdiff.apply(argv[1], out.get(), argv[3], {hash_chunk, &digest});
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
