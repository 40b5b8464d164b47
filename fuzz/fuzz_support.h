// Shared pieces of the fuzz targets: invariant checks that stop the fuzzer,
// and a file in memory for the functions that read from a path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_handle.h"
#include "delta/kind.h"

namespace zul::fuzz {

// Reports a broken invariant and aborts, which libFuzzer records as a crash.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// True when a message is one line of printable ASCII, as every message the
// updater shows must be.
inline bool plain_ascii(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The old release that patches start from; scripts/fuzz makes the seed
// patches from the same lines.
inline std::string old_release() {
  std::string text;
  char line[64];
  for (int i = 0; i < 4096; ++i) {
    std::snprintf(line, sizeof line, "linea %d de la version anterior\n", i);
    text += line;
  }
  return text;
}

// Adds up the bytes a chunk observer is given.
struct byte_count {
  std::uint64_t total = 0;
  void add(const unsigned char*, std::size_t size) { total += size; }
  zul::chunk_observer observer() {
    return {zul::chunk_observer::bytes::member<&byte_count::add>(*this), {}};
  }
};

// Applies `data` as a patch of `kind` to the file at `old_path`, fed in two
// pieces as a transfer hands it over; `written` counts the output.
inline zul::outcome<void> apply_patch(const zul::patch_kind& kind, const std::string& source,
                                      const std::string& old_path, std::uint64_t max_output,
                                      const std::uint8_t* data, std::size_t size,
                                      std::uint64_t& written) {
  static zul::file_handle sink(std::fopen("/dev/null", "wb"));
  byte_count count;
  const zul::patch_io io{source, old_path, sink.get(), "ZUL.exe", count.observer(), max_output};
  auto created = kind.create(io);
  require(static_cast<bool>(created), "a decoder is made");
  zul::patch_decoder& decoder = **created;
  const std::size_t half = size / 2;
  require(static_cast<bool>(decoder.feed(data, half)), "a small patch is held");
  require(static_cast<bool>(decoder.feed(data + half, size - half)), "a small patch is held");
  auto finished = decoder.finish();
  written = count.total;
  return finished;
}

// A file that lives in memory, reachable through a path; created once.
class memory_file {
 public:
  memory_file() : fd_(::memfd_create("zul-fuzz", 0)) {
    require(fd_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }

  // Replaces the content with `size` bytes at `data`; returns the path.
  const std::string& hold(const std::uint8_t* data, std::size_t size) {
    require(::ftruncate(fd_, 0) == 0, "ftruncate");
    require(::pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size), "pwrite");
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace zul::fuzz
