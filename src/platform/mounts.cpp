/*
 * Mounting is handed on to nrv_mount(), while unmounting does its own recording and root prefixing
 * here.
 */
#include "platform/mounts.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/root.h"
#include "platform/system.h"

namespace nrv {

// One mount path for the program: the boot stages' nrv_mount.
int mount_fs(std::string_view source, std::string_view target, std::string_view type) {
  // The C call needs null-terminated strings, which a string_view does not promise.
  std::string src(source), dir(target), fs(type);
  return nrv_mount(src.c_str(), dir.c_str(), fs.c_str(), 0, nullptr);
}

int unmount(std::string_view target) {
  if (record_mode()) {
    record_call("umount " + std::string(target));
    return 0;
  }
  std::string dir = rooted(target);
  // The flag keeps a symbolic link at the target from being followed.
  if (::umount2(dir.c_str(), UMOUNT_NOFOLLOW) != 0) {
    // Not a mount point or no such path still returns -1, but without a log line.
    if (errno != EINVAL && errno != ENOENT)
      nrv_loginfo("service", "cannot unmount %s: %s", dir.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace nrv
