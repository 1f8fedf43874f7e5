// The firewall writers' lock: flock on "/tmp/.fw_lock". A writer that dies
// releases it with its last descriptor; a live one that hangs is waited for
// about 10 s, then the next writer goes on.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "firewall/firewall.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/root.h"

namespace {
int g_lock_fd = -1;
}

int lock_firewall() {
  if (g_lock_fd >= 0) return 0;
  if (!nrv::is_dir("/tmp")) nrv::mkdir_p("/tmp", 01777);
  std::string path = nrv::rooted("/tmp/.fw_lock");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    nrv_loginfo("firewall", "cannot open /tmp/.fw_lock: going on unlocked");
    return -1;
  }
  for (int tries = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
    if (tries >= 100) {
      nrv_loginfo("firewall", "/tmp/.fw_lock held for 10 s: going on");
      break;
    }
    usleep(100000);
  }
  if (pwrite(fd, "L", 1, 0) != 1) {
  }
  g_lock_fd = fd;
  return 0;
}

void unlock_firewall() {
  if (g_lock_fd < 0) return;
  flock(g_lock_fd, LOCK_UN);
  close(g_lock_fd);
  g_lock_fd = -1;
}
