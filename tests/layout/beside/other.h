// A header beside the room's files that is not the room's.
#pragma once

inline int other_answer() {
  return 2;
}
