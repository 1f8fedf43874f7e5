// Names of block devices as the kernel gives them to hotplug, and how disks,
// partitions and mount sources relate. Pure functions of the names.
#pragma once

#include <string>
#include <string_view>

namespace nrv::storage {

// A device name hotplug may hand the storage rows: begins with "disc", "sd",
// "sr", "mmcblk" or "nvme", then only lower-case letters and digits, at
// most 31 characters. Anything else ("sda;x", "sd../x", "sda b") is refused.
bool valid_block_name(std::string_view name);

// A whole disk of the "/dev" scan: 3 characters ("sda", "sr0") for the SCSI
// names, 7 ("mmcblk0", "nvme0n1") for the others.
bool whole_disk_name(std::string_view name);

// The kernel's name of partition `n` of `disk`: "sda1", "mmcblk0p1",
// "nvme0n1p2" (a 'p' when the disk's name ends in a digit).
std::string partition_name(std::string_view disk, int n);

// The disk a device belongs to: "sda1" -> "sda", "mmcblk0p2" -> "mmcblk0",
// "nvme0n1p1" -> "nvme0n1"; a whole disk is its own.
std::string disk_of(std::string_view name);

// True when the mount source `source` is the disk at `disk_path`
// ("/dev/sda") or one of its partitions ("/dev/sda1"; "/dev/mmcblk0p1";
// "/dev/discs/disc0/part1" for "/dev/disc0" of the old device layout).
bool source_of_disk(std::string_view source, std::string_view disk_path);

}  // namespace nrv::storage
