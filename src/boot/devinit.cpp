// First boot stage, part one: pseudo file systems, a fresh /dev with its
// nodes, runtime directories, hotplug, the STP daemon, the default queueing
// discipline and the crash log.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "boot/boot.h"
#include "boot/first_stage.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/module_params.h"
#include "platform/sys/modules.h"
#include "platform/sys/scripts.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::boot {
namespace {

struct Node {
  const char* path;
  unsigned major, minor;
  mode_t mode;
};

// /dev/null is written by every daemon, root or not; the console, the
// settings and the watchdog (whose open arms it) only by root.
constexpr Node kDevNodes[] = {
    {"/dev/console", 5, 1, 0600},
    {"/dev/null", 1, 3, 0666},
};
constexpr Node kDevNodesLate[] = {
    {"/dev/nvram", 229, 0, 0600},
    {"/dev/watchdog", 10, 130, 0600},
};

struct Dir {
  const char* path;
  mode_t mode;
};

// World-writable shared directories carry the sticky bit; the pid and lock
// directories belong to root alone.
constexpr Dir kRuntimeDirs[] = {
    {"/tmp/var", 01777},          {"/tmp/services", 01777}, {"/tmp/eap_identities", 01777},
    {"/var/lock", 0755},          {"/var/lock/subsys", 01777}, {"/var/log", 01777},
    {"/var/run", 0755},           {"/var/tmp", 01777},
};

struct Qdisc {
  const char* setting;
  const char* module;
  const char* name;
};

constexpr Qdisc kQdiscs[] = {
    {"codel", "sch_codel", "codel"},
    {"fq_codel", "sch_fq_codel", "fq_codel"},
    {"fq_codel_fast", "sch_fq_codel_fast", "fq_codel_fast"},
    {"pie", "sch_pie", "pie"},
    {"cake", "sch_cake", "cake"},
};

}  // namespace

void say(const char* text) { std::fputs(text, stderr); }

void mount_pseudo_filesystems() {
  nrv_mount("proc", "/proc", "proc", 0, nullptr);
  nrv_mount("sysfs", "/sys", "sysfs", 0, nullptr);
  nrv_mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr);
  nrv_mount("ramfs", "/tmp", "ramfs", 0, nullptr);
}

void make_dev() {
  nrv_mount("none", "/dev", "tmpfs", 0, "size=512K");
  for (const Node& n : kDevNodes) nrv_mknod(n.path, S_IFCHR, n.mode, n.major, n.minor);
  mkdir_p("/dev/pts", 0700);
  for (const Node& n : kDevNodesLate) nrv_mknod(n.path, S_IFCHR, n.mode, n.major, n.minor);
  nrv_mount("devpts", "/dev/pts", "devpts", 0, nullptr);
  nrv_mount("usbfs", "/proc/bus/usb", "usbfs", 0, nullptr);
}

void make_runtime_dirs() {
  mkdir_p("/tmp/www", 0700);
  remove_file("/tmp/nvram/.lock");
  mkdir_p("/tmp/nvram", 0700);
  for (const Dir& d : kRuntimeDirs) mkdir_p(d.path, d.mode);
}

bool known_qdisc(std::string_view setting) {
  for (const Qdisc& q : kQdiscs)
    if (setting == q.setting) return true;
  return false;
}

void set_default_qdisc() {
  std::string_view aqd = nvram_safe_get("svqos_aqd");
  const char* module = "sch_sfq";
  const char* name = "sfq";
  for (const Qdisc& q : kQdiscs)
    if (aqd == q.setting) {
      module = q.module;
      name = q.name;
    }
  insmod(module);
  writeprocsysnet("core/default_qdisc", name);
  if (nvram_match("tcp_congestion_control", "bbr")) writeprocsysnet("core/default_qdisc", "fq_codel");
}

void start_crash_log() {
  int oops = getMTD("oops");
  if (oops > 0) {
    insmod_params("mtdoops", {"mtddev=" + std::to_string(oops)});
    return;
  }
  if (!nvram_match("mtdoops", "1")) return;
  auto dev = parse_number(nvram_safe_get("mtdoops_dev"), 0, 9999);
  if (!dev) {
    nrv_loginfo("init", "mtdoops_dev is not a partition number, no crash log");
    return;
  }
  insmod_params("mtdoops", {"mtddev=" + std::to_string(*dev)});
}

}  // namespace nrv::boot

int start_devinit() {
  using namespace nrv::boot;
  nrv::remove_file("/etc/nvram/.lock");
  mount_pseudo_filesystems();
  // The kernel runs no hotplug program; hotplug2 takes the events.
  writeproc("/proc/sys/kernel/hotplug", "\n");
  make_dev();
  make_runtime_dirs();
  say("starting hotplug\n");
  nrv::run_script("/etc/hotplug2.startup");
  say("start MSTP Daemon\n");
  eval_va("/sbin/mstpd");
  set_default_qdisc();
  start_crash_log();
  say("done\n");
  return 0;
}

int start_devinit_arch() { return 0; }
int start_overclocking() { return 0; }
