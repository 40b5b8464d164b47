#include "platform/working_folder.h"

#ifdef _WIN32
#include "platform/windows/working_folder.inc"
#else
#include "platform/posix/working_folder.inc"
#endif
