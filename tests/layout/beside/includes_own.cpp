/*
 * Doubles the inline answer from the room's own header: 2 * 1 gives 2.
 */
#include "own.h"

int own_twice() {
  return 2 * own_answer();
}
