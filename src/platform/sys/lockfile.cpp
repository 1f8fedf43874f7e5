#include "platform/sys/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/sys/root.h"

namespace nrv {

int lock_file(std::string_view path, int wait_ms, bool* timed_out, std::string_view mark) {
  if (timed_out) *timed_out = false;
  std::string real = rooted(path);
  int fd = ::open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  for (int waited = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0; waited += 100) {
    if (waited >= wait_ms) {
      if (timed_out) *timed_out = true;
      break;
    }
    ::usleep(100000);
  }
  if (!mark.empty() && ::pwrite(fd, mark.data(), mark.size(), 0) != static_cast<ssize_t>(mark.size())) {
    // The mark is for people looking at the file; the lock holds without it.
  }
  return fd;
}

void unlock_file(int fd) {
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace nrv
