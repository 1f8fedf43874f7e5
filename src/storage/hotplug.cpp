// The hotplug rows: block device and USB interface events.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/system.h"
#include "storage/block_names.h"
#include "storage/storage.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace {

using namespace nrv::storage;

// A sysfs path from the kernel: absolute, of plain characters, no "..".
bool valid_devpath(std::string_view path) {
  if (path.size() < 2 || path.size() > 255 || path[0] != '/') return false;
  if (!nrv::valid_word(path, "/_-.:+,")) return false;
  return nrv::safe_relative_path(path.substr(1));
}

// An empty variable counts as unset, so callers have one case to test.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// "8/6/80" into its three numbers.
bool usb_class(const char* text, int out[3]) {
  // Fields are stored as they parse, so `out` may be partly overwritten when this returns false;
  // callers then stop.
  auto f = nrv::split_fields(text, "/");
  if (f.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    auto n = nrv::parse_number(f[i], 0, 255);
    if (!n) return false;
    out[i] = static_cast<int>(*n);
  }
  return true;
}

}  // namespace

// Returns 0 for each event it ignores, otherwise the result of the mount or unmount.
int start_hotplug_block() {
  const char* action = env("ACTION");
  const char* devpath = env("DEVPATH");
  if (!nvram_matchi("usb_automnt", 1) || !action || !devpath) return 0;
  std::string_view path = devpath;
  std::string name(path.substr(path.rfind('/') + 1));
  // Both checks come before either text is used to build a path under /sys or /dev.
  if (!valid_block_name(name) || !valid_devpath(path)) {
    nrv_loginfo("usb", "hotplug_block: not a storage device, ignored");
    return 0;
  }
  // The queue belongs to the disk, so "sda1" writes to /sys/block/sda. This comes before the
  // partition test and so runs for partition events too.
  writeproc(("/sys/block/" + disk_of(name) + "/queue/read_ahead_kb").c_str(), "1024");
  // A partition comes with its disk.
  if (f_exists(("/sys" + std::string(path) + "/partition").c_str())) return 0;
  std::string node = "/dev/" + name;
  if (auto dev = nrv::read_file("/sys" + std::string(path) + "/dev")) {
    // "major:minor\n"
    std::string_view text = *dev;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    size_t colon = text.find(':');
    // "8:16" gives 8 and 16. Without a colon minor stays empty and no node is made.
    auto major = nrv::parse_u32(text.substr(0, colon));
    auto minor = colon == std::string_view::npos ? std::nullopt : nrv::parse_u32(text.substr(colon + 1));
    if (major && minor) nrv_mknod(node.c_str(), S_IFBLK, 0600, *major, *minor);
  }
  if (std::string_view(action) == "add") return mount_usb_storage(node);
  if (std::string_view(action) == "remove") return unmount_usb_storage(node);
  return 0;
}

int start_hotplug_usb() {
  const char* action = env("ACTION");
  const char* type = env("TYPE");
  if (!nvram_matchi("usb_automnt", 1) || !action || !type) return 0;
  int cls[3];
  if (!usb_class(type, cls)) return 0;
  // Class 0 leaves the class to the interface: TYPE "0/0/0" with INTERFACE "8/6/80" turns cls into
  // 8, 6, 80.
  if (cls[0] == 0) {
    const char* interface = env("INTERFACE");
    if (interface && !usb_class(interface, cls)) return 0;
  }
  // Class 8, subclass 6 is SCSI mass storage. Zeros still left here, as when INTERFACE is unset,
  // also pass, and the disk scan decides.
  bool storage = (cls[0] == 8 && cls[1] == 6) || (cls[0] == 0 && cls[1] == 0);
  if (!storage) return 0;
  // The event names no block device, so the scan takes any disk it accepts.
  if (std::string_view(action) == "add") return mount_usb_storage(std::nullopt);
  if (std::string_view(action) == "remove") return unmount_usb_storage(std::nullopt);
  return 0;
}
