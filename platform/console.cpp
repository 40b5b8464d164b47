#include "platform/console.h"

#ifdef _WIN32
#include "platform/windows/console.inc"
#else
#include "platform/posix/console.inc"
#endif
