// Persistent copies of the settings store under /nvram/ (the flash), and
// backups. A commit writes "nvram.bin" whole (temporary file, fsync,
// rename, fsync of the directory) and keeps the copy it replaces as
// "nvram.prev"; each copy carries a sequence number, and a fresh live store
// starts from the newest copy that checks out. Copies are read only from a
// directory and files of ours that nobody else can write, and never block
// (a FIFO or device is refused).
#pragma once

#include <string>

namespace nrv::store {

std::string persist_dir();

// 0, or -1 after a log line; skips the write when the content is unchanged.
// Inside a batch the commit is made when the batch ends, if it applied.
int commit();
int async_commit();  // commits in a detached grandchild (inside a batch: in place, when it ends)
// 0, or -1 with the reason in *why (when given).
int backup(const char* path, std::string* why = nullptr);
int restore(const char* path, std::string* why = nullptr);

}  // namespace nrv::store
