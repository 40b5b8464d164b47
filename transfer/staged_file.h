// A file written beside its target that takes the target's place in one
// step, or is deleted.
#pragma once

#include <cstdio>
#include <string>

#include "base/outcome.h"
#include "platform/platform.h"

namespace zul {

// A file being written beside its target that either replaces the target in
// one step (commit) or is deleted when dropped. Move-only.
class staged_file {
 public:
  // Creates the temporary file beside `target`.
  static outcome<staged_file> create(const std::string& target);

  staged_file(staged_file&& other) noexcept;
  staged_file& operator=(staged_file&&) = delete;
  ~staged_file();

  std::FILE* file() const { return temp_.file.get(); }
  const std::string& path() const { return temp_.path; }

  // Flushes, syncs and closes the file; it stays on disk until commit or drop.
  outcome<void> finish();

  // Finishes the file if needed and puts it in place of the target.
  outcome<void> commit();

 private:
  staged_file(platform::temp_file temp, std::string target)
      : temp_(std::move(temp)), target_(std::move(target)) {}

  platform::temp_file temp_;
  std::string target_;
  bool committed_ = false;
};

// Puts a file holding `text` in place of `target` in one step, through a
// staged file: `target` holds either its old content or `text`, never a mix.
outcome<void> replace_with_text(const std::string& target, const std::string& text);

}  // namespace zul
