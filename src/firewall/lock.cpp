// The firewall writers' lock: flock on "/tmp/.fw_lock". A writer that dies
// releases it with its last descriptor; a live one that hangs is waited for
// about 10 s, then the next writer goes on. A link or another user's file
// planted at the name is replaced, never followed nor taken as a reason to
// go on unlocked. Taking it is one atomic step (the flock of a file opened
// with O_CREAT), never a look for the file followed by its creation.
// `filter` and `filtersync` take it too.
#include "firewall/firewall.h"
#include "platform/sys/files.h"
#include "platform/sys/lockfile.h"
#include "platform/sys/log.h"

namespace {
int g_lock_fd = -1;
int g_depth = 0;  // a holder that takes it again releases it with its last unlock
}

int lock_firewall() {
  if (g_lock_fd >= 0) {
    ++g_depth;
    return 0;
  }
  if (!nrv::is_dir("/tmp")) nrv::mkdir_p("/tmp", 01777);
  bool timed_out = false;
  int fd = nrv::lock_file("/tmp/.fw_lock", 10000, &timed_out, "L");
  if (fd < 0) {
    nrv_loginfo("firewall", "cannot make /tmp/.fw_lock for 10 s: going on unlocked");
    return -1;
  }
  if (timed_out) nrv_loginfo("firewall", "/tmp/.fw_lock held for 10 s: going on");
  g_lock_fd = fd;
  g_depth = 1;
  return 0;
}

void unlock_firewall() {
  if (g_depth > 1) {
    --g_depth;
    return;
  }
  nrv::unlock_file(g_lock_fd);
  g_lock_fd = -1;
  g_depth = 0;
}
