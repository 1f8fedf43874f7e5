// Whole-file writes and reads on paths that are already under the root prefix.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace nrv {

// Writes `data` to a temporary file beside `path` (created with `mode`,
// O_EXCL|O_NOFOLLOW) and renames it over `path`, so a reader sees the old
// file or the new one. With `durable`, the file and its directory are synced.
bool write_file_whole(const std::string& path, std::string_view data, mode_t mode, bool durable = false);

// The same through a fixed temporary name, for files only written under a
// lock: a writer killed midway leaves one file that the next one reuses.
bool replace_file(const std::string& path, const std::string& tmp, std::string_view data, mode_t mode);

// Writes all of `data` to `fd`, going on after short writes and EINTR.
bool write_all(int fd, std::string_view data);

// Reads a whole regular file (O_NOFOLLOW); false when it cannot.
bool read_file_whole(const std::string& path, std::string& out);

// mkdir -p with `mode` for the directories it creates; never the root prefix.
bool make_dirs(const std::string& path, mode_t mode);

// fsync of a directory, so renames inside it are on disk.
bool sync_dir(const std::string& path);

}  // namespace nrv
