#include "platform/files.h"

#ifdef _WIN32
#include "platform/windows/files.inc"
#else
#include "platform/posix/files.inc"
#endif
