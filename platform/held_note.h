// Notes a process leaves beside a file while it runs, so that a later one
// can tell a run that reached its end from one cut short: a note that no
// running process holds any more was left by a process that ended before it
// cleared it (it crashed, was killed, or its console was closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"

namespace zul::platform {

// A note "<target>.<random part><suffix>" holding a short text, held by
// this process (POSIX: an flock; Windows: an open handle that shares no
// writing or deleting) until it is cleared or the process ends, however it
// ends. Move-only; dropped without clear(), it stays as a process cut short
// leaves it.
class held_note {
 public:
  // Leaves a new note beside `target` holding `text`; it is whole and held
  // before its name can be found.
  static outcome<held_note> leave(const std::string& target, const std::string& suffix,
                                  const std::string& text);

  held_note() = default;
  held_note(held_note&& other) noexcept;
  held_note& operator=(held_note&& other) noexcept;
  held_note(const held_note&) = delete;
  held_note& operator=(const held_note&) = delete;
  ~held_note();

  // Puts `text` in place of what the note holds.
  void rewrite(const std::string& text);

  // Deletes the note: what it notes has reached its end.
  void clear();

 private:
  held_note(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void let_go();

  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE; -1 when none
  std::string path_;
};

// The texts of the notes beside `target` named with `suffix` that no
// running process holds, at most `max_bytes` each; each is removed once
// read. A note of another user's (POSIX) is left alone and unread.
std::vector<std::string> take_abandoned_notes(const std::string& target, const std::string& suffix,
                                              std::size_t max_bytes);

}  // namespace zul::platform
