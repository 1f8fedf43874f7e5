// Mounting and unmounting file systems. Paths go under the root prefix; in
// record mode each action is one line in the call log ("mount -t TYPE
// SOURCE TARGET", "umount TARGET").
#pragma once

#include <string_view>

namespace nrv {

// Mounts `source` of file system `type` on `target` without flags, through
// nrv_mount (system.h); 0 or -1.
int mount_fs(std::string_view source, std::string_view target, std::string_view type);
// Unmounts `target` with the system call; 0 or -1.
int unmount(std::string_view target);

}  // namespace nrv
