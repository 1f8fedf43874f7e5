// Advisory locks on files (flock): released by the kernel when the holder
// dies, so a crashed writer never leaves a lock behind.
#pragma once

#include <string_view>

namespace nrv {

// Takes an exclusive lock on `path` (created 0600 when missing), waiting at
// most `wait_ms`. The descriptor that holds it, or -1 when the file cannot be
// opened. With `timed_out` set, the lock was still held by another process
// when the wait ended: the descriptor is returned unlocked. A non-empty `mark`
// is written at the start of the file once the wait is over.
int lock_file(std::string_view path, int wait_ms, bool* timed_out = nullptr, std::string_view mark = "");
void unlock_file(int fd);

}  // namespace nrv
