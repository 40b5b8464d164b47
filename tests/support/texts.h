// What checks of the updater's messages share: the messages themselves come
// from each room's messages.h.
#pragma once

#include <string>

namespace zul::test {

// How `text` begins, up to where `part` stands in it: the start of a
// message made with `part` in the place of what a test cannot know.
inline std::string text_before(const std::string& text, const std::string& part) {
  return text.substr(0, text.find(part));
}

}  // namespace zul::test
