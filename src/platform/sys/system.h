// System-wide actions of the boot stages: mounts, device nodes, host and
// domain names, the clock, the console log level, pauses. Every path goes
// under the root prefix; in record mode each action is written to the call
// log instead (the line is given beside each call) and reported as done.
// Failures are logged and return -1.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <initializer_list>
#include <string_view>

// "mount -t <fstype> [-o <options>] <source> <target>", where the options are
// the flag words (remount, ro/rw, nosuid, nodev, noexec, noatime) and then
// `data`. The source is used as it is (not under the root prefix).
int nrv_mount(const char* source, const char* target, const char* fstype, unsigned long flags, const char* data);
// Unmounts `target` by system call, not following a link. "umount <target>".
int nrv_umount(const char* target);
// Binds the directory `source` onto `target`, both under the root prefix.
// "mount --bind <source> <target>".
int nrv_bind_mount(const char* source, const char* target);
// A character (S_IFCHR) or block (S_IFBLK) node with exactly `mode` (an
// explicit chmod follows, the umask does not cut it); an existing node only
// gets its mode. "mknod <path> c|b <major> <minor> <mode in octal>".
int nrv_mknod(const char* path, mode_t type, mode_t mode, unsigned major, unsigned minor);
// "hostname <name>", "domainname <name>": the system calls, no shell.
int nrv_sethostname(std::string_view name);
int nrv_setdomainname(std::string_view name);
// Sets the system clock to `t` seconds since the epoch. "clock <t>".
int nrv_settime(time_t t);
// The kernel's console log level (1-8). "klogctl console_level <n>".
int nrv_console_loglevel(int level);
// Waits; in record mode "sleep <n>" and no wait.
void nrv_sleep(unsigned seconds);
// The same in milliseconds; "sleep_ms <n>".
void nrv_msleep(unsigned ms);
// Runs an outside command whose effect is system-wide (the hardware clock,
// board LEDs, flash): in record mode "exec <words>" and not run, like every
// command under NRV_RECORD_COMMANDS. The exit status otherwise.
int nrv_system_command(std::initializer_list<std::string_view> argv);
