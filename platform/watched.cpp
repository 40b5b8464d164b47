#include "platform/watched.h"

#ifdef _WIN32
#include "platform/windows/watched.inc"
#else
#include "platform/posix/watched.inc"
#endif
