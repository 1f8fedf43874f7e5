#include "platform/mounts.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/root.h"

namespace nrv {

int mount_fs(std::string_view source, std::string_view target, std::string_view type) {
  if (record_mode()) {
    record_call("mount -t " + std::string(type) + " " + std::string(source) + " " + std::string(target));
    return 0;
  }
  std::string src(source), fs(type), dir = rooted(target);
  if (::mount(src.c_str(), dir.c_str(), fs.c_str(), 0, nullptr) != 0) {
    nrv_loginfo("service", "cannot mount %s on %s: %s", src.c_str(), dir.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

int unmount(std::string_view target) {
  if (record_mode()) {
    record_call("umount " + std::string(target));
    return 0;
  }
  std::string dir = rooted(target);
  if (::umount2(dir.c_str(), UMOUNT_NOFOLLOW) != 0) {
    if (errno != EINVAL && errno != ENOENT)
      nrv_loginfo("service", "cannot unmount %s: %s", dir.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace nrv
