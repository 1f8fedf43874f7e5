// The pieces of the first boot stage that only touch file systems, device
// nodes and directories (run for real in a private mount namespace by tests).
#pragma once

namespace nrv::boot {
void mount_pseudo_filesystems();
void make_dev();
void make_runtime_dirs();
// The default queueing discipline from "svqos_aqd" and "tcp_congestion_control".
void set_default_qdisc();
// The mtdoops crash log on the "oops" partition or "mtdoops_dev".
void start_crash_log();
}  // namespace nrv::boot
