#include "platform/sys/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/sys/root.h"

namespace nrv {
namespace {

// The descriptors of the locks this process holds, for a forked child.
std::vector<int>& held() {
  static std::vector<int> fds;
  return fds;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the lock file itself: a regular file of this user. A link, someone
// else's file or anything else planted in its place is removed (this user
// may, also from a sticky directory it owns) and the file made anew; it is
// never followed. -1 with errno.
int open_lock(const std::string& real) {
  for (int tries = 0; tries < 4; ++tries) {
    // O_NONBLOCK: a planted FIFO must not hang the open.
    int fd = ::open(real.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st{}, now{};
    if (fd >= 0) {
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
      ::close(fd);
    } else {
      // A failure with something else there (a link: ELOOP, or EACCES in a
      // sticky directory) is that thing's; with nothing or our own file
      // there it is a real one.
      const int err = errno;
      // O_CREAT makes the file: ENOENT means no directory for it.
      if (err == ENOENT || err == ENOTDIR || ::lstat(real.c_str(), &st) != 0) return errno = err, -1;
      if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return errno = err, -1;
    }
    // Remove only what was looked at, not a lock file made meanwhile.
    if (::lstat(real.c_str(), &now) != 0 || !same_file(st, now)) continue;
    if ((S_ISDIR(now.st_mode) ? ::rmdir(real.c_str()) : ::unlink(real.c_str())) != 0 && errno != ENOENT) return -1;
  }
  errno = EBUSY;
  return -1;
}

// True while `real` still names the file open on `fd`.
bool still_names(const std::string& real, int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::lstat(real.c_str(), &b) == 0 && same_file(a, b);
}

}  // namespace

int lock_file(std::string_view path, int wait_ms, bool* timed_out, std::string_view mark) {
  if (timed_out) *timed_out = false;
  const std::string real = rooted(path);
  int fd = -1;
  for (int waited = 0;; waited += 100) {
    if (fd < 0) {
      fd = open_lock(real);
      // No file can be made there (no directory, read-only, no right):
      // waiting does not change that.
      if (fd < 0 && (errno == ENOENT || errno == ENOTDIR || errno == EROFS || errno == EACCES || errno == EPERM))
        return -1;
    }
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The file may have been replaced between the open and the lock.
      if (still_names(real, fd)) break;
      ::close(fd);
      fd = -1;
      continue;
    }
    // Waited for, whether it is held or cannot be opened yet.
    if (waited >= wait_ms) {
      if (fd < 0) return -1;
      if (timed_out) *timed_out = true;
      return fd;
    }
    ::usleep(100000);
  }
  held().push_back(fd);
  if (!mark.empty() && ::pwrite(fd, mark.data(), mark.size(), 0) != static_cast<ssize_t>(mark.size())) {
    // The mark is for people looking at the file; the lock holds without it.
  }
  return fd;
}

void unlock_file(int fd) {
  if (fd < 0) return;
  std::erase(held(), fd);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

void forget_locks_in_child() {
  // Closing, not unlocking: the lock belongs to the open file the parent
  // shares, and stays the parent's until it lets go.
  for (int fd : held()) ::close(fd);
  held().clear();
}

}  // namespace nrv
