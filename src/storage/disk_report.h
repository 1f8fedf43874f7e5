// Reading a disk report of "disktype": which lines name a file system, a
// partition or a GPT map. Only the report's own lines count: text inside a
// label or a partition name (in double quotes) never does.
#pragma once

#include <string_view>

namespace nrv::storage {

// The mount type of a report line naming a file system ("Ext4 file system"
// -> "ext4", "FAT32 file system (hints...)" -> "vfat"), or null. Prints
// "[USB Device] file system: <line>" on standard error for such a line.
const char* fs_type_of(std::string_view line);

// "Partition 1: 20 MiB ...": the disk has a partition table.
bool partition_line(std::string_view line);

// A line of the protective MBR of a GPT disk ("Type 0xEE (EFI GPT protective)").
bool gpt_line(std::string_view line);

}  // namespace nrv::storage
