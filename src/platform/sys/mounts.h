// Block devices and their mounts: the mount table, mounting a device found
// under the root prefix, lazy unmounts. Every path goes under the root
// prefix; in record mode each action is written to the call log instead (the
// line is given beside each call) and reported as done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nrv {

struct MountEntry {
  std::string source;  // the device, as mounted ("/dev/sda1")
  std::string target;  // where ("/tmp/mnt/sda1"), links resolved by the kernel
  std::string fstype;
};

// The mounts of this process's namespace whose target lies under the root
// prefix, in the order they were made, with the prefix taken off both paths.
std::vector<MountEntry> mounts();

// Mounts the block device `device` on `target`, both under the root prefix.
// With `fstype` null every block file system the kernel offers
// ("/proc/filesystems") is tried in turn, as mount(8) does without a type.
// "mount [-t <fstype>] [-o <options>] <device> <target>". 0 or -1 (logged).
int mount_device(std::string_view device, std::string_view target, const char* fstype, unsigned long flags,
                 const char* data);

// True when the kernel offers the file system `fstype` ("/proc/filesystems").
bool kernel_has_filesystem(std::string_view fstype);

// Detaches the mount on `target` at once, even while it is busy
// (MNT_DETACH). "umount -l <target>". 0, or -1 when nothing was mounted.
int umount_lazy(std::string_view target);

// `path` with its links resolved under the root prefix (as the mount table
// shows targets); `path` itself when it does not exist.
std::string resolved_path(std::string_view path);

// True when `path` can be opened for reading (a device whose driver answers).
bool device_opens(std::string_view path);

}  // namespace nrv
