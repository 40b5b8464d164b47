// What the updater needs from the operating system, one header per concern.
// Each concern's source holds what is the same on every system and ends by
// including its POSIX part (posix/*.inc) or its Windows part
// (windows/*.inc).
#pragma once

// The words for a system error, which the callers of these functions give
// with their own failures.
#include "base/error_text.h"

#include "platform/clock.h"
#include "platform/code_signature.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/held_note.h"
#include "platform/own_program.h"
#include "platform/owners.h"
#include "platform/program.h"
#include "platform/program_end.h"
#include "platform/proxy.h"
#include "platform/replace.h"
#include "platform/watched.h"
#include "platform/working_folder.h"
