// Persistent copies of the settings store under /nvram/ (the flash), and
// backups. A commit writes "nvram.bin" whole (temporary file, fsync,
// rename, fsync of the directory) and keeps the copy it replaces as
// "nvram.prev"; each copy carries a sequence number, and a fresh live store
// starts from the newest copy that checks out.
#pragma once

#include <string>

namespace nrv::store {

std::string persist_dir();

int commit();        // 0, or -1; skips the write when the content is unchanged
int async_commit();  // commits in a detached grandchild
int backup(const char* path);
int restore(const char* path);

}  // namespace nrv::store
