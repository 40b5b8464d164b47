#include "transfer/staged_file.h"

#include <cerrno>

#include "transfer/messages.h"

namespace zul {

outcome<staged_file> staged_file::create(const std::string& target) {
  auto temp = platform::create_temp_beside(target);
  if (!temp) return temp.error();
  return staged_file(std::move(*temp), target);
}

staged_file::staged_file(staged_file&& other) noexcept
    : temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      committed_(other.committed_) {
  other.committed_ = true;
}

staged_file::~staged_file() {
  if (committed_) return;
  temp_.file.reset();
  platform::remove_file(temp_.path);
}

outcome<void> staged_file::finish() {
  if (!temp_.file) return {};
  // Temporary files are made private; what takes the target's place is
  // read by every user of an installation (a program is made executable
  // after this).
  auto synced = platform::make_readable(temp_.file.get(), temp_.path);
  if (synced) synced = platform::sync_file(temp_.file.get(), temp_.path);
  // Closing can still report a failed write that the flush did not.
  if (std::fclose(temp_.file.release()) != 0 && synced) {
    return failure{cause::file, transfer_text::cannot_write(temp_.path, describe_error(errno))};
  }
  return synced;
}

outcome<void> staged_file::commit() {
  if (auto finished = finish(); !finished) return finished;
  if (auto replaced = platform::replace_file(temp_.path, target_); !replaced) return replaced;
  committed_ = true;
  return {};
}

outcome<void> replace_with_text(const std::string& target, const std::string& text) {
  auto staged = staged_file::create(target);
  if (!staged) return staged.error();
  // A failed write shows when the file is synced and closed.
  std::fwrite(text.data(), 1, text.size(), staged->file());
  return staged->commit();
}

}  // namespace zul
