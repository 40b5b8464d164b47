/*
 * Doubles the inline answer from a header outside the room: 2 * 2 gives 4.
 */
#include "other.h"

int other_twice() {
  return 2 * other_answer();
}
