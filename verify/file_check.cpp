/*
 * Checks signatures against one file, keeping its fingerprint so that later prehashed checks need
 * not read it again.
 */
#include "verify/file_check.h"

namespace zul {

outcome<void> file_check::verify(const public_key& key, const signature& sig) {
  if (sig.algorithm != signature_algorithm::prehashed || key.key_id != sig.key_id) {
    return verify_file(key, sig, path_);
  }
  const auto& read = fingerprint();
  if (!read) return read.error();
  return verify_digest(key, sig, read->digest, path_);
}

const outcome<file_fingerprint>& file_check::fingerprint() {
  // A failed read is kept as well and is not tried again.
  if (!fingerprint_) fingerprint_ = fingerprint_file(path_);
  return *fingerprint_;
}

}  // namespace zul
