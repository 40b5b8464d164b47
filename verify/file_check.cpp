#include "verify/file_check.h"

namespace zul {

outcome<void> file_check::verify(const public_key& key, const signature& sig) {
  if (sig.algorithm != signature_algorithm::prehashed || key.key_id != sig.key_id) {
    return verify_file(key, sig, path_);
  }
  if (!digest_) digest_ = digest_file(path_);
  if (!*digest_) return digest_->error();
  return verify_digest(key, sig, digest_->value(), path_);
}

}  // namespace zul
