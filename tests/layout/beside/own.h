// A header of the room the beside cases declare.
#pragma once

inline int own_answer() {
  return 1;
}
