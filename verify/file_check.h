// One local file checked against several signatures, read once for all the
// prehashed ones.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "platform/outcome.h"
#include "verify/minisign.h"

namespace zul {

class file_check {
 public:
  explicit file_check(std::string path) : path_(std::move(path)) {}

  // verify_file of `sig` against the file. The digest is taken at the first
  // prehashed signature made with the right key and reused after that, so
  // the file must not change in between.
  outcome<void> verify(const public_key& key, const signature& sig);

 private:
  std::string path_;
  std::optional<outcome<std::array<unsigned char, 64>>> digest_;
};

}  // namespace zul
