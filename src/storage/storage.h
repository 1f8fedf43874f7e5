// Storage hotplug: disks and partitions found, mounted and handed to the
// storage services; the USB printer server; the flash file system on "/jffs".
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Rows: `hotplug_block` and `hotplug_usb` take their event from the
// environment ("ACTION" with "DEVPATH", or "TYPE" and "INTERFACE").
int start_hotplug_block();
int start_hotplug_usb();
int start_printer();
int start_jffs2();
int stop_jffs2();

namespace nrv::storage {

// Mounts the file systems of the disk at `device` ("/dev/sda"), or of the
// first disk found without one, and leaves the disk report with its status
// line in "/tmp/disktype.dump". 0 when something was mounted.
int mount_usb_storage(const std::optional<std::string>& device);
// Unmounts the disk at `device` with its partitions; without one, every
// disk that has gone from under the shared mount point. 0, -1 when a mount
// stays.
int unmount_usb_storage(const std::optional<std::string>& device);
// Mounts one partition (or a disk without partitions) as `fstype`, named
// `name` under "/mnt", with the storage services stopped around it and the
// user's scripts after it. 0 when it is mounted.
int mount_partition(const std::string& device, const char* fstype, const std::string& name);
// True when the kernel reports attached USB storage for `name` (the number
// at its start, 0 without one) or for any of the first 16 hosts.
bool usb_storage_attached(std::string_view name);

}  // namespace nrv::storage
