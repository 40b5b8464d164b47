// One local file checked against several signatures and asked for its
// fingerprint, read once for all the prehashed signatures and the fingerprint.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/outcome.h"
#include "verify/minisign.h"

namespace zul {

class file_check {
 public:
  explicit file_check(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // verify_file of `sig` against the file. The digest is taken at the first
  // prehashed signature made with the right key and reused after that, so
  // the file must not change in between.
  outcome<void> verify(const public_key& key, const signature& sig);

  // The file's size and digest, read the first time either is needed.
  const outcome<file_fingerprint>& fingerprint();

 private:
  std::string path_;
  std::optional<outcome<file_fingerprint>> fingerprint_;
};

}  // namespace zul
