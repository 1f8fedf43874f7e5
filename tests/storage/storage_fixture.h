// A root prefix for the storage rows: the kernel's views they read (/sys
// block entries, /proc/scsi, /proc/filesystems, /proc/sys/vm), disk nodes,
// and stand-in programs on PATH that write their words to <root>/cmds.
// "disktype" is a stand-in printing canned reports (<root>/reports/<name>),
// or Debian's own for the kernel tests.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/testenv.h"

namespace nrv::test {

class StorageRoot {
 public:
  // `real_disktype`: "/usr/sbin/disktype" is Debian's program, not canned.
  explicit StorageRoot(bool real_disktype = false);

  const TempRoot& root() const { return root_; }
  std::string path() const { return root_.path(); }

  // A stand-in program on PATH: it appends "<name> <words>" to <root>/cmds
  // and then runs `then` (shell text), if any.
  void stand_in(const std::string& name, const std::string& then = "");
  // `startservice`, `stopservice` and `service` that log and then run the
  // real program.
  void logged_service_commands();

  // A block device as the kernel shows it: /sys/block/<disk>[/<part>] with
  // "dev" (and "partition"), /sys/class/block/<name>; the disk's report for
  // the canned disktype. `node_file` makes the nodes regular files (record
  // mode: nothing is mounted, a file opens); otherwise a partition's block
  // node is made as devtmpfs would, and the disk's is left to the row (or to
  // block_node()).
  void block_device(const std::string& disk, const std::string& part, const std::string& numbers,
                    const std::string& report = "", bool node_file = true);
  // The device node of `name`, as devtmpfs makes it.
  void block_node(const std::string& name, const std::string& numbers) const;
  // The disk is unplugged: its /sys entries go.
  void unplug(const std::string& disk);
  // The kernel reports USB storage on host 0.
  void usb_attached(bool yes);

  // Runs `service <row> start` with the event's environment; record mode
  // unless `real`.
  RunResult event(const std::string& row, const std::map<std::string, std::string>& vars, bool real = false) const;
  RunResult block_event(const std::string& action, const std::string& devpath, bool real = false) const {
    return event("hotplug_block", {{"ACTION", action}, {"DEVPATH", devpath}}, real);
  }

  void set(const std::vector<std::string>& settings) const;
  std::string get(const std::string& key) const;
  std::string cmds() const { return root_.read("/cmds"); }
  std::string calls() const { return root_.calls(); }
  std::string dump() const { return root_.read("/tmp/disktype.dump"); }
  void clear_logs() const;

 private:
  TempRoot root_;
  std::string path_env_;
};

namespace fs = std::filesystem;

inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline StorageRoot::StorageRoot(bool real_disktype) {
  path_env_ = root_.path() + "/bin:" + std::string(NRV_BUILD_DIR) + ":" + std::getenv("PATH");
  for (const char* name : {"hdparm", "blockdev", "event", "insmod", "rmmod", "p910nd", "mtd", "flash_erase"})
    stand_in(name);
  for (const char* name : {"stopservice", "startservice", "service"}) stand_in(name);
  if (real_disktype) {
    fs::create_directories(root_.at("/usr/sbin"));
    fs::create_symlink("/usr/bin/disktype", root_.at("/usr/sbin/disktype"));
  } else {
    root_.write("/usr/sbin/disktype", "#!/bin/sh\ncat \"$NRV_ROOT/reports/${1##*/}\" 2>/dev/null\n", 0755);
  }
  // The image links /mnt to the mount directories in RAM.
  fs::create_directories(root_.at("/tmp/mnt"));
  fs::create_symlink("tmp/mnt", root_.at("/mnt"));
  fs::create_directories(root_.at("/dev"));
  for (const char* knob : {"min_free_kbytes", "overcommit_memory", "overcommit_ratio", "drop_caches"})
    root_.write(std::string("/proc/sys/vm/") + knob, "0\n");
  root_.write("/proc/filesystems", file_text("/proc/filesystems"));
  // A kernel with loadable modules, none loaded yet.
  root_.write("/proc/modules", "");
  usb_attached(true);
  set({"usb_automnt=1", "usb_mntpoint=mnt", "drive_ra=2048", "vm.min_free_kbytes=4096", "vm.overcommit_memory=2",
       "vm.overcommit_ratio=80"});
}

inline void StorageRoot::stand_in(const std::string& name, const std::string& then) {
  root_.write("/bin/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> \"$NRV_ROOT/cmds\"\n" + then + "\n", 0755);
}

inline void StorageRoot::logged_service_commands() {
  for (const char* name : {"stopservice", "startservice", "service"})
    stand_in(name, std::string("exec \"") + NRV_BUILD_DIR + "/" + name + "\" \"$@\"");
}

inline void StorageRoot::block_device(const std::string& disk, const std::string& part, const std::string& numbers,
                               const std::string& report, bool node_file) {
  std::string name = part.empty() ? disk : part;
  std::string dir = "/sys/block/" + disk + (part.empty() ? "" : "/" + part);
  root_.write(dir + "/dev", numbers + "\n");
  if (part.empty()) root_.write(dir + "/queue/read_ahead_kb", "128\n");
  if (!part.empty()) root_.write(dir + "/partition", "1\n");
  fs::create_directories(root_.at("/sys/class/block/" + name));
  if (!report.empty()) root_.write("/reports/" + name, report);
  if (node_file && !part.empty()) root_.write("/dev/" + name, "");
  if (node_file && part.empty()) root_.write("/dev/" + name, "");
  if (!node_file && !part.empty()) block_node(name, numbers);
}

inline void StorageRoot::block_node(const std::string& name, const std::string& numbers) const {
  unsigned major = 0, minor = 0;
  std::sscanf(numbers.c_str(), "%u:%u", &major, &minor);
  mknod(root_.at("/dev/" + name).c_str(), S_IFBLK | 0600, makedev(major, minor));
}

inline void StorageRoot::unplug(const std::string& disk) {
  std::error_code ec;
  fs::remove_all(root_.at("/sys/block/" + disk), ec);
  for (const auto& e : fs::directory_iterator(root_.at("/sys/class/block"), ec))
    if (e.path().filename().string().rfind(disk, 0) == 0) fs::remove_all(e.path(), ec);
}

inline void StorageRoot::usb_attached(bool yes) {
  if (yes)
    root_.write("/proc/scsi/usb-storage/0", "   Host scsi0: usb-storage\n");
  else
    fs::remove(root_.at("/proc/scsi/usb-storage/0"));
}

inline RunResult StorageRoot::event(const std::string& row, const std::map<std::string, std::string>& vars, bool real) const {
  std::map<std::string, std::string> env = vars;
  env["NRV_ROOT"] = root_.path();
  env["PATH"] = path_env_;
  if (!real) env["NRV_SYS"] = "record";
  return run_service({row, "start"}, env);
}

inline void StorageRoot::set(const std::vector<std::string>& settings) const {
  for (const auto& kv : settings) run_service({"set", kv}, {{"NRV_ROOT", root_.path()}}, "nvram");
}

inline std::string StorageRoot::get(const std::string& key) const {
  auto r = run_service({"get", key}, {{"NRV_ROOT", root_.path()}}, "nvram");
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

inline void StorageRoot::clear_logs() const {
  std::error_code ec;
  for (const char* f : {"/cmds", "/.calls", "/.log"}) fs::remove(root_.at(f), ec);
}

inline std::string rootless(const std::string& text, const std::string& root) {
  std::string out = text;
  for (size_t at; (at = out.find(root)) != std::string::npos;) out.replace(at, root.size(), "$ROOT");
  return out;
}

}  // namespace nrv::test
