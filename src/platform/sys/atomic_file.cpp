/*
 * Writes, replaces and reads whole files, and makes and syncs directories. Both writers fill a
 * temporary file through write_all, close it and only then rename it over the target, so a failure
 * before the rename leaves the old file as it was. They differ in the temporary name:
 * write_file_whole picks a fresh one for each try, while replace_file reuses the caller's and so
 * needs its writers to take turns.
 */
#include "platform/sys/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys/root.h"

namespace nrv {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool write_file_whole(const std::string& path, std::string_view data, mode_t mode, bool durable) {
  static unsigned counter = 0;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp.%d.%u", static_cast<int>(getpid()), counter++);
    tmp = path + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // EEXIST means the name is taken, perhaps by a leftover of an earlier process with the same
    // pid; the next try has a new counter value. Other errors would not go away with the name.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // The exact mode, whatever the umask, before any data is in the file.
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && (!durable || ::fsync(fd) == 0);
  // close() comes first in the expression so that it runs even after a failed write; it can also
  // report a late write error.
  ok = ::close(fd) == 0 && ok;
  // For a durable write the data is synced before the rename and the directory after it. If that
  // last sync fails the result is false although path already holds the new data.
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return !durable || sync_dir(dir_of(path));
  ::unlink(tmp.c_str());
  return false;
}

bool replace_file(const std::string& path, const std::string& tmp, std::string_view data, mode_t mode) {
  // O_TRUNC clears what a killed writer may have left under this name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write_all(fd, data);
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  // unlink() may change errno, and the caller should see why the write failed.
  int e = errno;
  ::unlink(tmp.c_str());  // on a full file system a partial file only takes room
  errno = e;
  return false;
}

// If the open fails, out is left untouched; after a read error it holds the part read so far.
bool read_file_whole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  out.clear();
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Works up to the first existing ancestor, then creates downwards. Missing parents get 0755, and
// only the last directory gets mode.
bool make_dirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The root prefix itself is never made: a process outliving the root it
  // was started under (a detached commit) must not bring it back.
  if (!root().empty() && path == root()) {
    errno = ENOENT;
    return false;
  }
  std::string parent = dir_of(path);
  if (parent != path && parent != "/" && parent != "." && !make_dirs(parent, 0755)) return false;
  // EEXIST counts as success, as another process may have made the directory since the stat above.
  return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

bool sync_dir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace nrv
