// Installing a verified file: a release of the application, or a build of
// the updater, is fetched beside what it replaces, checked against its
// signature and the publisher's code signature, and only then moved in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "transfer/download.h"
#include "transfer/resume.h"
#include "verify/file_check.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"
#include "verify/trusted_keys.h"

namespace zul {

// What a fetched file must prove before it is installed, and the names its
// checks are logged under.
struct install_checks {
  const public_key& key;
  const signature& sig;
  const std::vector<std::string>& publishers;  // of the code signature (Windows)
  const char* signature_check;                 // "release", ...
  const char* code_check;                      // "code_signature", ...
  // The BLAKE2b-512 digest a believed statement gives the file, checked
  // before its signature; none when nothing states it.
  const std::array<unsigned char, 64>* stated_digest = nullptr;
};

// One file to fetch whole as a kept transfer beside `target`.
struct whole_fetch {
  std::string target;
  const char* way;       // names the kept transfer ("raw")
  kept_request request;  // its requests named "raw", "updater"...
  const retry_policy& retries;
};

// Digests the bytes of a file while they are written, for a prehashed
// signature, so that the file need not be read back. Not movable: its
// observer points at it.
class arriving_digest {
 public:
  // Wanted for a prehashed signature, or when the digest is `stated`.
  explicit arriving_digest(const signature& sig,
                           const std::array<unsigned char, 64>* stated = nullptr)
      : wanted_(sig.algorithm == signature_algorithm::prehashed || stated != nullptr) {}
  arriving_digest(const arriving_digest&) = delete;
  arriving_digest& operator=(const arriving_digest&) = delete;

  // The observer to give the file's transfer; none when no digest is wanted.
  chunk_observer observer();

  // The digest of the bytes seen since the last restart, when wanted.
  const std::array<unsigned char, 64>* finish();

 private:
  void restart();

  bool wanted_;
  file_digest digest_;
  std::array<unsigned char, 64> result_{};
};

// Checks the complete file at `path`, fetched from `url`: its `digest`
// against the one stated in `checks` when there is one, then the signature
// in `checks` (over `digest` when given and the signature is prehashed, else
// over the file). Logged.
outcome<void> check_signature(const std::string& path, const std::string& url,
                              const std::array<unsigned char, 64>* digest,
                              const install_checks& checks);

// Checks the code signature of the verified file at `path` (logged), then
// marks it executable.
outcome<void> check_code(const std::string& path, const install_checks& checks);

// Fetches `fetch.url` into the kept transfer of the file `checks.sig` signs,
// continuing what an earlier run left of it, and checks it. On success the
// kept transfer is complete, verified and executable, ready to be moved in;
// a file that fails a check is deleted, and when bytes from an earlier run
// may be what spoilt it, fetched whole once more first.
outcome<kept_transfer> fetch_verified(transfer_session& session, const whole_fetch& fetch,
                                      const install_checks& checks);

// True when the file `installed` is byte for byte the one `sig` signs and
// carries the code signature of one of `publishers`: fetching it again
// would change nothing.
bool already_installed(file_check& installed, const public_key& key, const signature& sig,
                       const std::vector<std::string>& publishers);

// The claim of the kept signature of the installed release when it passes
// the trust chain with one of `keys` against `installed`, the installed
// application. Anything else (no kept signature, an unreadable, damaged or
// foreign one, another application) sets no floor: the kept signature is
// then only a leftover.
std::optional<signed_claim> installed_claim(const outcome<trusted_keys>& keys,
                                            file_check& installed);

// True when the file `installed` has the BLAKE2b-512 digest `digest`, which
// a trusted statement gives the release, and carries the code signature of
// one of `publishers`.
bool installed_digest_is(file_check& installed, const std::array<unsigned char, 64>& digest,
                         const std::vector<std::string>& publishers);

}  // namespace zul
