// Pieces of the first boot stage: the file systems, device nodes and
// directories (run for real in a private mount namespace by tests), and the
// choices made from settings.
#pragma once

#include <string_view>

namespace nrv::boot {
// A progress line of the first stage on the console (standard error).
void say(const char* text);
void mount_pseudo_filesystems();
void make_dev();
void make_runtime_dirs();
// The default queueing discipline from "svqos_aqd" and "tcp_congestion_control".
void set_default_qdisc();
// True for the "svqos_aqd" values that select their own discipline; any
// other value stands for "sfq".
bool known_qdisc(std::string_view setting);
// The mtdoops crash log on the "oops" partition or "mtdoops_dev".
void start_crash_log();
// Converts "/tmp/nvram/nvram.db" into the store, once; erases the old store
// only after the converted settings are committed.
void convert_old_database();
}  // namespace nrv::boot
