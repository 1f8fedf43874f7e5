// The persistent flash file system on "/jffs".
#include <sys/mount.h>

#include <string>

#include "platform/sys/board.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/mounts.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "storage/storage.h"
#include "store/nvram.h"
#include "text/text.h"

namespace {

constexpr const char* kMountPoint = "/jffs";

struct Flash {
  const char* name;  // the partition's name for "mtd"
  int index;         // -1: the board has none
};

// The partition named "norvane", else "jffs2".
Flash flash_partition() {
  for (const char* name : {"norvane", "jffs2"})
    if (int index = getMTD(name); index >= 0) return {name, index};
  return {"jffs2", -1};
}

bool mount_flash(const Flash& f) {
  return nrv::mount_device(nrv::format("/dev/mtdblock/%d", f.index), kMountPoint, "jffs2", MS_NOATIME, nullptr) == 0;
}

// A failed mount means an unformatted partition only when the kernel can
// mount jffs2 at all and the partition's node is there; otherwise erasing it
// would lose the files for nothing.
bool unformatted(const Flash& f) {
  return nrv::kernel_has_filesystem("jffs2") && f_exists(nrv::format("/dev/mtdblock/%d", f.index).c_str());
}

}  // namespace

int start_jffs2() {
  Flash f = flash_partition();
  nvram_seti("jffs_mounted", 0);
  bool enabled = nvram_matchi("enable_jffs2", 1);
  bool clean = nvram_matchi("clean_jffs2", 1);
  if (!enabled || clean) nrv::umount_lazy(kMountPoint);
  if (!enabled) return 0;
  if (f.index < 0) {
    nrv_loginfo("jffs2", "the board has no flash partition for %s", kMountPoint);
    return -1;
  }
  insmod("crc32 lzma_compress lzma_decompress lzo_compress lzo_decompress jffs2");
  if (clean) {
    nvram_seti("clean_jffs2", 0);
    nvram_commit();
    nrv_system_command({"mtd", "erase", f.name});
    nrv_system_command({"flash_erase", nrv::rooted(nrv::format("/dev/mtd%d", f.index)), "0", "0"});
    bool ok = mount_flash(f);
    nvram_seti("jffs_mounted", ok ? 1 : 0);
    return ok ? 0 : -1;
  }
  nrv_system_command({"mtd", "unlock", f.name});
  if (mount_flash(f)) {
    nvram_seti("jffs_mounted", 1);
    return 0;
  }
  nvram_seti("jffs_mounted", 0);
  if (!unformatted(f)) {
    nrv_loginfo("jffs2", "%s not mounted; the flash partition is left as it is", kMountPoint);
    return -1;
  }
  nvram_seti("clean_jffs2", 1);
  return start_jffs2();
}

int stop_jffs2() {
  if (getMTD("norvane") < 0 && getMTD("jffs2") < 0) return 0;
  nrv_umount(kMountPoint);
  rmmod("jffs2");
  nvram_seti("jffs_mounted", 0);
  return 0;
}
