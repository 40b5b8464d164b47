#include "platform/own_program.h"

#ifdef _WIN32
#include "platform/windows/own_program.inc"
#else
#include "platform/posix/own_program.inc"
#endif
