// rand_s, which draws the notes' names on Windows, is declared only for a
// source that asks before its first C runtime header.
#define _CRT_RAND_S
#include "platform/held_note.h"

#include "base/paths.h"
#include "platform/folders.h"
#include "platform/random_names.h"

#include <optional>

namespace zul::platform {
namespace {

// The text of the note at `path` when no running process holds it, read
// whole; nothing while one does, or when it is another user's, no regular
// file or longer than `max_bytes`.
std::optional<std::string> abandoned_note(const std::string& path, std::size_t max_bytes);

}  // namespace

held_note::held_note(held_note&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

held_note& held_note::operator=(held_note&& other) noexcept {
  if (this != &other) {
    let_go();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

held_note::~held_note() {
  let_go();
}

std::vector<std::string> take_abandoned_notes(const std::string& target, const std::string& suffix,
                                              std::size_t max_bytes) {
  std::vector<std::string> texts;
  const std::string folder = target.substr(0, name_start(target));
  const std::string target_name = name_of(target);
  remove_files_beside(target, [&](const std::string& name) {
    if (!random_sibling_name(name, target_name, suffix)) return false;
    auto text = abandoned_note(folder + name, max_bytes);
    if (!text) return false;
    texts.push_back(std::move(*text));
    return true;
  });
  return texts;
}

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/held_note.inc"
#else
#include "platform/posix/held_note.inc"
#endif
