// Files and folders the updater trusts only when nobody else can have put
// them there: what it reads back of its own and the folder its candidate
// build lives in.
#pragma once

#include <cstddef>
#include <string>

#include "base/outcome.h"

namespace zul::platform {

// The whole content of the small file at `path`, one the updater keeps for
// itself beside the application or itself, read as the lock file is opened:
// a link, a FIFO or another special file in its place is refused without
// waiting on it, so is a file longer than `max_bytes`, and so is one that
// another user may have planted there (POSIX: in a folder with the sticky
// bit, a file owned by neither this user, root nor the folder's owner;
// Windows: a file owned by neither this user, the Administrators, SYSTEM nor
// the folder's owner). The failure's message is the reason alone.
outcome<std::string> read_kept_file(const std::string& path, std::size_t max_bytes);

// Makes the folder `path`, or takes the one there, as one that only this
// user (or the system's administrator) can change: POSIX, a directory, not
// a link, owned by this user or root and writable by its owner alone;
// Windows, a directory that is no reparse point, owned as read_kept_file
// wants its files owned. Fails naming the reason.
outcome<void> make_private_folder(const std::string& path);

// Checks the folder `path` as make_private_folder leaves it, and all it
// holds: every entry a regular file (no link, no folder, no special file)
// that only this user or the system's administrator can change (POSIX:
// owned by this user or root and writable by its owner alone; Windows: no
// reparse point, owned as read_kept_file wants its files owned). Fails
// naming the first entry that is not; a missing folder fails too.
outcome<void> check_private_folder(const std::string& path);

}  // namespace zul::platform
