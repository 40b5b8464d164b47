// The ways a release can reach the installed application, cheapest first: a
// patch from the installed release, the compressed release, the release
// itself. Whatever the way, the result is the release's own bytes, verified
// against its signature before it is installed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "delta/kind.h"
#include "transfer/download.h"
#include "transfer/staged_file.h"
#include "verify/minisign.h"

namespace zul {

enum class way_kind { patch, compressed, raw };

// One way of fetching the release.
struct release_way {
  way_kind kind;
  std::string url;
  const char* name;  // "patch", "zstd" or "raw": names the way's transfers and requests
};

// The patch from a file whose digest is `digest` to the release at
// `release_url`: in the release's folder, "patches/", the digest in
// lower-case hexadecimal, then ".zst".
std::string patch_url(const std::string& release_url, const std::array<unsigned char, 64>& digest);

// The ways to try for the release at `release_url`, in order: the patch from
// the installed application (when it could be read, null otherwise), the
// compressed copy (`release_url` + ".zst"), the release itself. The patch is
// asked for whatever the installed release's size: only its first bytes tell
// its kind, and most kinds apply to any size (a zstd patch is refused at once
// from an installed release over patch_base_max_bytes).
std::vector<release_way> release_ways(const std::string& release_url,
                                      const file_fingerprint* installed);

// The release rebuilt from a patch or compressed copy, written to the staged
// file with each byte passed on to `observer`. A patch's first bytes are
// held until the list of kinds (delta/kinds.h) tells its kind; its decoder
// then takes them and the rest. A compressed copy or a zstd patch is decoded
// while it arrives, the latter reading the old release at `target` whole
// once its first bytes have come; a bsdiff or PE patch is held until it is
// complete, then applied from `target`. Not movable: the transfer's
// observer points at it.
class release_decoder {
 public:
  release_decoder(const release_way& way, const std::string& target, const staged_file& staged,
                  const transfer_limits& limits, chunk_observer observer);

  // A decoder writing to `output`, which `output_path` names in messages.
  release_decoder(const release_way& way, const std::string& target, std::FILE* output,
                  const std::string& output_path, const transfer_limits& limits,
                  chunk_observer observer);

  release_decoder(const release_decoder&) = delete;
  release_decoder& operator=(const release_decoder&) = delete;

  // The observer to give the transfer of the way's body.
  chunk_observer input();

  // Succeeds when every byte fed decoded into the whole release; otherwise
  // the first failure.
  outcome<void> finish();

 private:
  outcome<void> take(const unsigned char* data, std::size_t size);
  outcome<void> start(const patch_kind* kind);
  void feed(const unsigned char* data, std::size_t size);
  void restart();

  const release_way& way_;
  patch_io io_;
  std::string head_;  // a patch's first bytes, until they tell its kind
  const patch_kind* kind_ = nullptr;
  std::unique_ptr<patch_decoder> decoder_;  // once the kind is known
  bool deciding_ = true;                    // a patch whose kind is still to be told
  // Fine until the first failure, which it then keeps: later bytes are ignored.
  outcome<void> decoding_;
};

// Calls `attempt` with each way in turn until one succeeds. A failed way
// that is not the last moves on to the next: silently when the server has no
// such file (HTTP 404). A local failure (a file that cannot be written, an
// application that keeps ZUL.exe busy) ends the run at once. When every
// way fails, the last one's failure is returned, its message followed by what
// went wrong with the earlier ways.
outcome<void> try_each_way(const std::vector<release_way>& ways,
                           const std::function<outcome<void>(const release_way&)>& attempt);

}  // namespace zul
