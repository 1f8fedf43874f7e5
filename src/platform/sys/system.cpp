/*
 * Carries out system-wide actions either by system call or, in record mode, as one line in the
 * call log. The functions that check their arguments do so before looking at the mode, so a
 * refused call returns -1 and leaves no record. Recorded lines and log messages carry the path as
 * the caller gave it; the root prefix is added just before the system call. Failed system calls
 * mostly end in failed(), which logs the reason and supplies the -1.
 */
#include "platform/sys/system.h"

#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "text/text.h"

namespace {

// Must be called straight after the failing call, because it reads errno. The value is saved first
// so that nothing on the way to the log line can change it. `object` is printed by length and
// needs no terminator.
int failed(const char* what, std::string_view object) {
  int err = errno;
  nrv_loginfo("service", "cannot %s %.*s: %s", what, static_cast<int>(object.size()), object.data(), std::strerror(err));
  return -1;
}

// Builds the option list for the recorded line; the real mount gets the flags themselves.
// MS_REMOUNT | MS_NOATIME with null data gives "remount,rw,noatime".
std::string mount_options(unsigned long flags, const char* data) {
  std::string out;
  auto add = [&out](std::string_view w) {
    if (w.empty()) return;
    if (!out.empty()) out.push_back(',');
    out.append(w);
  };
  if (flags & MS_REMOUNT) add("remount");
  // "rw" is spelled out for a remount, where it can be the very change asked for; a first mount
  // without MS_RDONLY gets neither word.
  if (flags & MS_RDONLY)
    add("ro");
  else if (flags & MS_REMOUNT)
    add("rw");
  if (flags & MS_NOSUID) add("nosuid");
  if (flags & MS_NODEV) add("nodev");
  if (flags & MS_NOEXEC) add("noexec");
  if (flags & MS_NOATIME) add("noatime");
  if (data) add(data);
  return out;
}

}  // namespace

int nrv_mount(const char* source, const char* target, const char* fstype, unsigned long flags, const char* data) {
  if (!target || !*target) return -1;
  if (nrv::record_mode()) {
    std::string line = "mount";
    if (fstype && *fstype) line += std::string(" -t ") + fstype;
    std::string opts = mount_options(flags, data);
    if (!opts.empty()) line += " -o " + opts;
    // A remount acts on what is already mounted at the target, so its line names no source.
    if (!(flags & MS_REMOUNT)) line += std::string(" ") + (source ? source : "none");
    line += std::string(" ") + target;
    nrv::record_call(line);
    return 0;
  }
  std::string real = nrv::rooted(target);
  if (::mount(source ? source : "none", real.c_str(), fstype, flags, data) != 0) return failed("mount on", target);
  return 0;
}

int nrv_umount(const char* target) {
  if (!target || *target != '/') return -1;
  if (nrv::record_mode()) {
    nrv::record_call(std::string("umount ") + target);
    return 0;
  }
  std::string real = nrv::rooted(target);
  // UMOUNT_NOFOLLOW keeps a symbolic link at the target from leading the unmount elsewhere. EINVAL
  // and ENOENT still return -1 but skip the log, so callers can try targets that may not be
  // mounted.
  if (::umount2(real.c_str(), UMOUNT_NOFOLLOW) != 0) {
    // Nothing mounted there, or no such directory: nothing to undo.
    if (errno == EINVAL || errno == ENOENT) return -1;
    return failed("unmount", target);
  }
  return 0;
}

int nrv_bind_mount(const char* source, const char* target) {
  if (!source || *source != '/' || !target || *target != '/') return -1;
  if (nrv::record_mode()) {
    nrv::record_call(std::string("mount --bind ") + source + " " + target);
    return 0;
  }
  std::string from = nrv::rooted(source), to = nrv::rooted(target);
  // A bind mount takes no file system type or data, hence the two nulls.
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed("bind-mount on", target);
  return 0;
}

int nrv_mknod(const char* path, mode_t type, mode_t mode, unsigned major, unsigned minor) {
  if (!path || *path != '/' || (type != S_IFCHR && type != S_IFBLK)) return -1;
  // Drops file type bits from `mode`, so that `type` alone decides the kind of node.
  mode &= 07777;
  if (nrv::record_mode()) {
    nrv::record_call(nrv::format("mknod %s %c %u %u 0%o", path, type == S_IFCHR ? 'c' : 'b', major, minor,
                                 static_cast<unsigned>(mode)));
    return 0;
  }
  std::string real = nrv::rooted(path);
  // EEXIST counts as success, so a repeated call goes on to set the mode.
  if (::mknod(real.c_str(), type | mode, makedev(major, minor)) != 0 && errno != EEXIST) return failed("create", path);
  // mknod() is subject to the umask: with 022, a mode of 0666 would be created as 0644, and this
  // restores 0666.
  if (::chmod(real.c_str(), mode) != 0) return failed("chmod", path);
  return 0;
}

namespace {

// "hostname"/"domainname" <name> recorded, or the system call `set`; `what`
// names it in the log line.
int set_system_name(const char* word, const char* what, int (*set)(const char*, size_t), std::string_view name) {
  if (nrv::record_mode()) {
    nrv::record_call(std::string(word) + " " + std::string(name));
    return 0;
  }
  // The system calls take a length, so the view needs no terminator.
  if (set(name.data(), name.size()) != 0) return failed(what, name);
  return 0;
}

}  // namespace

int nrv_sethostname(std::string_view name) {
  return set_system_name("hostname", "set the host name to", ::sethostname, name);
}

int nrv_setdomainname(std::string_view name) {
  return set_system_name("domainname", "set the domain name to", ::setdomainname, name);
}

int nrv_settime(time_t t) {
  if (nrv::record_mode()) {
    // The cast matches %lld whatever the width of time_t.
    nrv::record_call(nrv::format("clock %lld", static_cast<long long>(t)));
    return 0;
  }
  timespec ts{t, 0};
  if (::clock_settime(CLOCK_REALTIME, &ts) != 0) return failed("set", "the clock");
  return 0;
}

int nrv_console_loglevel(int level) {
  if (level < 1 || level > 8) return -1;
  if (nrv::record_mode()) {
    nrv::record_call(nrv::format("klogctl console_level %d", level));
    return 0;
  }
  // 8: SYSLOG_ACTION_CONSOLE_LEVEL
  if (::klogctl(8, nullptr, level) != 0) return failed("set", "the console log level");
  return 0;
}

void nrv_sleep(unsigned seconds) {
  if (nrv::record_mode()) {
    nrv::record_call(nrv::format("sleep %u", seconds));
    return;
  }
  ::sleep(seconds);
}

void nrv_msleep(unsigned ms) {
  if (nrv::record_mode()) {
    nrv::record_call(nrv::format("sleep_ms %u", ms));
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below one second, as
  // nanosleep() requires.
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep() writes the time left into t, so the loop waits for the rest instead
  // of starting over.
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int nrv_system_command(std::initializer_list<std::string_view> argv) {
  nrv::Argv words(argv);
  // Under NRV_RECORD_COMMANDS run_argv records it in the same form.
  if (nrv::record_mode() && !nrv::record_commands()) {
    // Reached when commands in general are still run; with both modes on, recording here as well
    // would log the command twice.
    nrv::record_call("exec " + nrv::command_line(words.words()));
    return 0;
  }
  return words.run();
}
