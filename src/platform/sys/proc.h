// Processes: finding them by name and signalling them.
//
// A process matches a name when /proc/PID/comm or the base name of its argv[0]
// equals it. Zombies, kernel threads (no command line) and the caller itself
// never match. With a root prefix set, only processes whose environment
// carries the same NRV_ROOT are seen, so a test can never signal a host daemon.
//
// One reading of the process table serves every lookup of an invocation,
// until it starts a program, forks, sends a signal or sleeps: then the next
// lookup reads the table again. Each lookup still checks that the processes
// it finds run (not gone, not a zombie, the pid not taken by another).
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

// The pid of a process of that name; -1 when none runs.
pid_t pidof(std::string_view name);
// Every matching pid, ascending.
std::vector<pid_t> pids_of(std::string_view name);
// Signals every process of that name; 0 when one was signalled, -1 when none runs.
int killall(std::string_view name, int sig);
// Signals one process; pid 1 goes through nrv_signal_init.
int nrv_kill(pid_t pid, int sig);
// Signals init (pid 1). In record mode or under a root prefix the signal is
// recorded ("kill 1 <sig>") and never sent: the init then is the host's or a
// test's, not this router's. 0 when sent, 1 when recorded, -1 on failure.
int nrv_signal_init(int sig);
// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);
// Makes the next lookup read the process table again (the program starts,
// signals and sleeps call it).
void processes_changed();
// How often this process has read the whole process table, and how many
// lookups (pidof, pids_of, killall) it made.
struct ProcessTableStats {
  unsigned readings = 0;
  unsigned lookups = 0;
};
ProcessTableStats process_table_stats();
// Whether `pid` was handed out after the kernel's last pid was `before` and
// up to its being `last`: pids are given cyclically, wrapping past the
// largest. Unknown (negative) bounds count every pid as new.
bool pid_made_between(long before, long last, long pid);
// fork() for a child that only does work of this process (a background
// write) and starts no program: the process table this process read stays
// good in the parent.
pid_t fork_worker();
