// Advisory locks on files (flock): released by the kernel when the holder
// dies, so a crashed writer never leaves a lock behind.
#pragma once

#include <string_view>

namespace nrv {

// Takes an exclusive lock on `path` (created 0600 when missing), waiting at
// most `wait_ms`. The file is never followed as a link: a link, another
// user's file or anything else in its place is removed and the file made
// anew, and a file that cannot be opened yet (no space) is waited for like
// a held one. The descriptor that holds it, or -1 when the file could not be
// opened during the whole wait, or at once when it never can (no directory,
// a read-only file system). With `timed_out` set, the lock was still held by
// another process when the wait ended: the descriptor is returned unlocked.
// A non-empty `mark` is written at the start of the file once it is taken.
int lock_file(std::string_view path, int wait_ms, bool* timed_out = nullptr, std::string_view mark = "");
void unlock_file(int fd);

// In a child forked without exec: closes the descriptors of the locks the
// parent holds, so the child neither keeps them after the parent lets go
// nor waits on itself. The parent's locks stay taken.
void forget_locks_in_child();

}  // namespace nrv
