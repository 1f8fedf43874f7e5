// Row functions of the firewall subsystem.
#pragma once

#include <string>

int start_firewall();
int stop_firewall();
int start_loadfwmodules();
int start_conntrack();
int start_vpn_modules();
int start_iptqueue();
int start_sysctl_config();
int start_sysctl_cleanup();
int start_test_ndpi();

// The advisory firewall lock "/tmp/.fw_lock", shared with the scheduled
// access-restriction commands. lock_firewall waits about 10 s at most.
int lock_firewall();
void unlock_firewall();

namespace nrv::fw {
// Writes `text` to "/tmp/.ipt" and loads it in one iptables-restore run.
// On failure the tables are put back as they were before: -1.
int load_ruleset(const std::string& text);
struct Rules6;
// Loads the IPv6 table (one ip6tables-restore run; when that fails, one
// command per rule) and runs its commands: 0, or -1 when the restore failed.
int load_ruleset6(const Rules6& r);
}  // namespace nrv::fw

// The scheduled access restrictions: `filter add|del N` and `filtersync`.
int filter_main(int argc, char** argv);
int filtersync_main(int argc, char** argv);
