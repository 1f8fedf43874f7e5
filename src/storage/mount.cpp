// Finding a hot-plugged disk, mounting its file systems, and unmounting
// them when it goes.
#include <sys/mount.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/dirlist.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/mounts.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "router/service_rows.h"
#include "storage/after_mount.h"
#include "storage/block_names.h"
#include "storage/disk_report.h"
#include "storage/services.h"
#include "storage/storage.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::storage {
namespace {

constexpr const char* kDump = "/tmp/disktype.dump";
constexpr const char* kPartDump = "/tmp/parttype.dump";
constexpr const char* kDisktype = "/usr/sbin/disktype";
// Longer report lines are cut to this many characters before they are examined or shown.
constexpr size_t kLineMax = 255;
// Longest mount point accepted, and longest target that unmounting handles.
constexpr size_t kPathMax = 31;

// "usb_mntpoint" (default "mnt"), or empty when it is no plain path under "/".
std::string mount_root_setting() {
  // The value carries no leading slash; callers add it. They must also handle the empty result,
  // which would otherwise turn into "/".
  std::string rel = nvram_safe_get("usb_mntpoint");
  if (rel.empty()) rel = "mnt";
  if (valid_mount_point(rel)) return rel;
  nrv_loginfo("usb", "usb_mntpoint is not a plain path under /, nothing mounted or unmounted");
  return "";
}

struct FsModules {
  std::string_view fstype;
  const char* lists[4];  // loaded in turn
};
// The keys are the type names fs_type_of returns. Unused slots of `lists` are null and skipped,
// and a type without a row loads nothing.
constexpr FsModules kFsModules[] = {
    {"ntfs", {"antfs", "ntfs3"}},
    {"ext2", {"mbcache ext2"}},
    {"ext4", {"crc16 mbcache jbd2 ext4"}},
    {"vfat",
     {"nls_base nls_cp932 nls_cp936 nls_cp950 nls_cp437 nls_iso8859-1 nls_iso8859-2 nls_utf8", "fat", "vfat", "msdos"}},
    {"xfs", {"xfs"}},
    {"udf", {"crc-itu-t udf"}},
    {"iso9660", {"isofs"}},
};

void load_fs_modules(std::string_view fstype) {
  for (const FsModules& m : kFsModules)
    if (m.fstype == fstype)
      for (const char* list : m.lists)
        if (list) insmod(list);
}

// Returns 0 once one attempt succeeds. NTFS gets two attempts with the same driver and never
// reaches the fallback at the end, where the kernel picks the type.
int mount_as(const std::string& device, const std::string& mount_point, std::string_view fstype) {
  if (fstype == "ntfs") {
    for (int attempt = 0; attempt < 2; ++attempt)
      if (mount_device(device, mount_point, "ntfs3", MS_NOATIME, "nls=utf8") == 0) return 0;
    return -1;
  }
  const char* data = fstype == "vfat" ? "iocharset=utf8" : nullptr;
  if (mount_device(device, mount_point, std::string(fstype).c_str(), 0, data) == 0) return 0;
  return mount_device(device, mount_point, nullptr, 0, nullptr);  // the kernel finds the type
}

void write_memory_settings() {
  struct Knob {
    const char* key;
    const char* file;
  } knobs[] = {{"vm.min_free_kbytes", "vm/min_free_kbytes"},
               {"vm.overcommit_memory", "vm/overcommit_memory"},
               {"vm.overcommit_ratio", "vm/overcommit_ratio"}};
  for (const Knob& k : knobs) {
    // A bad value skips only its own setting; the loop goes on to the next.
    auto n = parse_number(nvram_safe_get(k.key), 0, 1LL << 31);
    if (!n) {
      nrv_loginfo("usb", "%s is not a number, not written", k.key);
      continue;
    }
    writeprocsys(k.file, std::to_string(*n).c_str());
  }
}

// A disk the scan accepted: its name and the path of its whole-disk node.
struct Disk {
  // For the old layout `name` is "disc0" and `path` is "/dev/discs/disc0/disc"; otherwise they are
  // like "sda" and "/dev/sda".
  std::string name;
  std::string path;
  bool old_layout = false;
};

bool old_layout() { return is_dir("/dev/discs"); }

// Step 1: the disk (or, without a device, any disk) shows up; false when it
// never does.
bool wait_for_disk(const std::optional<std::string>& device) {
  if (device) {
    // Eleven tries with ten sleeps between them; the last try is not followed by a sleep.
    for (int i = 0; i < 11; ++i) {
      if (device_opens(*device)) return true;
      if (i < 10) nrv_sleep(1);
    }
    return false;
  }
  // Without a device the existence of a node is enough, since find_disk checks later whether the
  // disk is really attached by USB.
  for (int i = 0; i < 15; ++i) {
    if (old_layout()) return true;
    for (const char* dev : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sr0", "/dev/sr1", "/dev/sdd"})
      if (f_exists(dev)) return true;
    if (i < 14) nrv_sleep(1);
  }
  return false;
}

// One pass of the scan: the first disk of the device directory it accepts.
std::optional<Disk> find_disk(const std::optional<std::string>& device) {
  std::string wanted;
  // "/dev/sda" becomes "sda", the form in which the directory entries are compared.
  if (device) wanted = device->substr(device->rfind('/') + 1);
  if (old_layout()) {
    for (const auto& name : dir_entries("/dev/discs")) {
      if (!starts_with(name, "disc") || !valid_block_name(name)) continue;
      if (device && name != wanted) continue;
      // Only the digits after "disc" are passed on, so "disc1" asks about host 1.
      if (!usb_storage_attached(std::string_view(name).substr(4))) continue;
      return Disk{name, "/dev/discs/" + name + "/disc", true};
    }
    return std::nullopt;
  }
  for (const auto& name : dir_entries("/dev")) {
    if (device && name != wanted) continue;
    // Partitions are dropped here: "sda1" has 4 characters, not 3. The name check comes first
    // because whole_disk_name looks only at the prefix and length.
    if (!valid_block_name(name) || starts_with(name, "disc") || !whole_disk_name(name)) continue;
    // Memory cards and NVMe disks sit on their own buses, not on USB.
    bool usb = !starts_with(name, "mmcblk") && !starts_with(name, "nvme");
    if (usb && !usb_storage_attached(name)) continue;
    return Disk{name, "/dev/" + name, false};
  }
  return std::nullopt;
}

// A report that cannot be read gives an empty list, which callers treat like one naming no file
// system.
std::vector<std::string> report_lines(const char* path, size_t max_lines) {
  std::vector<std::string> out;
  auto text = read_file(path);
  if (!text) return out;
  for (auto line : split_fields(*text, "\n")) {
    if (out.size() == max_lines) break;
    out.emplace_back(line.substr(0, kLineMax));
  }
  // Text ending in a newline leaves an empty piece after the last line: "a\nb\n" should count as
  // two lines, not three.
  if (!out.empty() && out.back().empty() && text->back() == '\n') out.pop_back();
  return out;
}

// The GPT pass: each partition 1-6 that exists is mounted with the type its
// own report names. True when one mounted.
bool mount_gpt_partitions(const Disk& disk) {
  bool mounted = false;
  // Does not stop at the first success, unlike mount_with_type: all existing partitions of the six
  // get their turn.
  for (int n = 1; n <= 6; ++n) {
    std::string part = "/dev/" + partition_name(disk.name, n);
    if (!f_exists(part.c_str())) continue;
    run_to_file({kDisktype, rooted(part)}, "", kPartDump);
    for (const auto& line : report_lines(kPartDump, 5)) {
      const char* fstype = fs_type_of(line);
      if (!fstype) continue;
      // The underscore gives names such as "sda_1". The first type found among the five lines
      // settles the partition, whether or not it mounts.
      if (mount_partition(part, fstype, disk.name + "_" + std::to_string(n)) == 0) mounted = true;
      break;
    }
  }
  return mounted;
}

// Step 5: the first partition that mounts, or the disk itself.
bool mount_with_type(const Disk& disk, const char* fstype, bool partitioned) {
  // An unpartitioned "sda" is mounted under the name "discsda", while "disc0" of the old layout
  // keeps its name.
  if (!partitioned) return mount_partition(disk.path, fstype, disk.old_layout ? disk.name : "disc" + disk.name) == 0;
  for (int n = 1; n <= 6; ++n) {
    std::string part = disk.old_layout ? "/dev/discs/" + disk.name + "/part" + std::to_string(n)
                                       : "/dev/" + partition_name(disk.name, n);
    if (!f_exists(part.c_str())) continue;
    // The name becomes the directory under /mnt: "sda1" or "mmcblk0p1", and "disc01" for part1 of
    // disc0.
    std::string name = disk.old_layout ? disk.name + std::to_string(n) : partition_name(disk.name, n);
    if (mount_partition(part, fstype, name) == 0) return true;
  }
  return false;
}

// Steps 3 to 6 for one disk; true when something mounted.
bool handle_disk(const Disk& disk) {
  // The raw report goes to the same file that is overwritten at the end with the escaped text and
  // the status, so it has to be read in between.
  run_to_file({kDisktype, rooted(disk.path)}, "", kDump);
  // Drive settings apply to the whole disk and are made before any of its partitions is mounted.
  eval_va("hdparm", "-S", "242", rooted(disk.path));
  if (auto ra = parse_number(nvram_safe_get("drive_ra"), 0, 65536))
    eval_va("blockdev", "--setra", std::to_string(*ra), rooted(disk.path));
  else
    nrv_loginfo("usb", "drive_ra is not a number, read-ahead left as it is");

  bool partitioned = false, gpt_done = false, gpt_mounted = false;
  const char* fstype = nullptr;
  std::vector<std::string> lines = report_lines(kDump, SIZE_MAX);
  for (const auto& line : lines) {
    std::fprintf(stderr, "[USB Device] partition: %s\n", line.c_str());
    if (partition_line(line)) partitioned = true;
    // The last line naming a type wins, and mount_with_type tries that one type on each partition.
    // Except for NTFS, mount_as then lets the kernel choose if the type does not fit.
    if (const char* t = fs_type_of(line)) fstype = t;
    // Several lines may mention GPT; the flag lets the first one start the pass and the others do
    // nothing.
    if (gpt_line(line) && !gpt_done) {
      gpt_done = true;
      gpt_mounted = mount_gpt_partitions(disk);
    }
  }
  // The report is shown on a web page: labels and names from the disk are
  // text there, never markup.
  std::string report;
  for (const auto& line : lines) report += html_escape(line) + "\n";
  // A partition the GPT pass mounted is not mounted a second time.
  bool mounted = gpt_mounted || (fstype && mount_with_type(disk, fstype, partitioned));
  std::string status;
  if (mounted)
    status = "Status: <b>Mounted on /" + mount_root_setting() + "</b>\n";
  else if (fstype)
    status = "Status: <b>Not mounted</b>\n";
  else
    status = "Status: <b>Not mounted - Unsupported file system or disk not formated</b>\n";
  // Replaces the raw report even when nothing was mounted, so the page can show the reason.
  write_file(kDump, report + status, 0644);
  return mounted;
}

std::string device_name(std::string_view source) {
  return starts_with(source, "/dev/") ? std::string(source.substr(5)) : std::string();
}

// Without a device: a disk counts as gone when the kernel no longer lists it.
bool device_present(std::string_view source) {
  std::string name = device_name(source);
  // A source outside /dev yields an empty name and counts as absent, which is why the caller tests
  // for "/dev/" itself.
  if (!valid_block_name(name)) return false;
  return f_exists(("/sys/class/block/" + name).c_str());
}

// The slash test keeps "/mnt2" from counting as below "/mnt".
bool at_or_below(std::string_view path, std::string_view dir) {
  return path == dir || (starts_with(path, dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

}  // namespace

// Reads the leading digits as a host number: "12" looks at /proc/scsi/usb-storage-12/12, while
// "sda" has none and uses host 0.
bool usb_storage_attached(std::string_view name) {
  int host = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    host = host * 10 + (c - '0');
    // Stops at five digits, so a long name cannot overflow the int.
    if (host > 9999) break;
  }
  auto info = read_file(format("/proc/scsi/usb-storage-%d/%d", host, host));
  if (info && info->find("Attached: Yes") != std::string::npos) return true;
  // The fallback is not tied to the name: any USB storage host from 0 to 15 is enough.
  for (int i = 0; i < 16; ++i)
    if (f_exists(format("/proc/scsi/usb-storage/%d", i).c_str())) return true;
  return false;
}

// Returns 0 only if the mount worked. Services are stopped first and started again on every path,
// including a refused mount point, so an early return here would leave them down.
int mount_partition(const std::string& device, const char* fstype, const std::string& name) {
  stop_storage_services();
  std::string root = mount_root_setting();
  // With the default root each partition has its own directory, such as "/mnt/sda1"; any other
  // setting, say "usb", gives the single shared "/usb".
  std::string mount_point = root == "mnt" ? "/mnt/" + name : "/" + root;
  int rc = -1;
  if (root.empty() || mount_point.size() > kPathMax) {
    if (!root.empty()) nrv_loginfo("usb", "mount point %s is too long, %s not mounted", mount_point.c_str(), device.c_str());
  } else {
    load_fs_modules(fstype);
    mkdir_p("/tmp/mnt/" + name);
    if (!is_dir(mount_point)) mkdir_p(mount_point);
    rc = mount_as(device, mount_point, fstype);
    write_memory_settings();
  }
  start_storage_services(After::kMount);
  // Both values are set before run_rc_usb is started, so they are in place when it runs. They are
  // set after a failed mount as well.
  nvram_set("usb_reason", "blockdev_add");
  nvram_set("usb_dev", root.empty() ? "" : mount_point);
  startservice_row("run_rc_usb", true);
  // The user's program and the settings backup need the mounted files, so they are skipped on
  // failure.
  if (rc == 0) {
    nrv_loginfo("usb", "%s mounted on %s", device.c_str(), mount_point.c_str());
    run_on_mount(device);
    restore_settings_backup(mount_point);
  }
  restart_custom_configs();
  return rc;
}

// Returns 0 as soon as one disk has something mounted, and -1 if the disk never shows up or no
// pass succeeds.
int mount_usb_storage(const std::optional<std::string>& device) {
  if (!wait_for_disk(device)) return -1;
  for (int pass = 0; pass < 15; ++pass) {
    // Each pass scans and reads the report afresh, so a late node is found and a failed mount is
    // tried again.
    if (auto disk = find_disk(device); disk && handle_disk(*disk)) return 0;
    // Only the first three passes are followed by a sleep; the other twelve run back to back.
    if (pass < 3) nrv_sleep(1);
  }
  return -1;
}

int unmount_usb_storage(const std::optional<std::string>& device) {
  // The script and the services are stopped before unmounting, so that they do not keep files on
  // the disk open.
  stopservice_row("run_rc_usb");
  stop_storage_services();
  writeprocsys("vm/drop_caches", "3");
  std::string root = mount_root_setting();
  // With a device the target is its node, such as "/dev/sda"; without one it is the shared root,
  // such as "/mnt". An unusable root leaves it empty: nothing is unmounted, but the services still
  // restart.
  std::string target = device ? *device : root.empty() ? "" : "/" + root;
  nvram_set("usb_reason", "blockdev_remove");
  nvram_set("usb_dev", target.size() <= kPathMax ? target : "");
  startservice_row("run_rc_usb", true);

  // Becomes -1 only when a plain and a lazy unmount both fail for an entry; the loop still goes on
  // to the rest.
  int rc = 0;
  if (!target.empty() && target.size() <= kPathMax) {
    // What was mounted from the disk (or from the disks gone from the shared
    // mount point), the last mount first.
    std::string dir = resolved_path(target);
    std::vector<MountEntry> table = mounts();
    // The table lists mounts in the order they were made, so walking it backwards takes off a
    // mount lying on top of another first.
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
      // A named device is matched by source, wherever it is mounted. Otherwise an entry must lie
      // under the shared root and its disk must be gone, so disks still plugged in stay mounted.
      bool ours = device ? source_of_disk(it->source, *device)
                         : at_or_below(it->target, dir) && starts_with(it->source, "/dev/") &&
                               !device_present(it->source);
      if (!ours) continue;
      if (nrv_umount(it->target.c_str()) == 0) continue;
      // A disk that has gone cannot stay mounted because a file was open.
      if (umount_lazy(it->target) != 0) rc = -1;
    }
  }
  // The report describes the removed disk, so it goes before the services start again.
  remove_file(kDump);
  start_storage_services(After::kUnmount);
  stopservice_row("run_rc_usb");
  return rc;
}

}  // namespace nrv::storage
