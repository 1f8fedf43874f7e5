// The uplink clients the bring-up starts and stops, supplied by the parts of
// this subsystem that own them: the DHCP client, the PPP links, mobile
// broadband. Each not built yet is a stand-in in links_pending.cpp that logs
// "<function>: not built yet" under "wan" and does nothing; building one
// means deleting its stand-in and defining the function in its own file.
#pragma once

// The DHCP client "udhcpc" on `ifname`; null `pid_file` and `script` mean
// the main client ("/var/run/udhcpc.pid", "/tmp/dhcpc").
int start_dhcpc(const char* ifname, const char* pid_file = nullptr, const char* script = nullptr);
int stop_dhcpc();

// PPP links: the dual-access PPPoE session and the L2TP link by start status
// (WAN_BOOT or WAN_REDIAL), the PPTP client's "/tmp/ppp/options.pptp", the
// PPP kernel modules, the redial daemon and the forced dial of a demand link.
int start_pppoe_dual(int status);
int start_l2tp(int status);
int write_pptp_options(const char* server, const char* user);
int start_pppmodules();
int start_redial();
int start_force_to_dial();

// Mobile broadband as the uplink protocol "3g", by start status.
int start_3g_link(int status);

// What the bring-up leaves for the links above to share.

// A dial-on-demand PPP link on "ppp0" was started: captures the provisional
// addresses the PPP daemon gave "ppp0", runs wan_done("ppp0") on them, and
// when the web interface has just applied `action` (e.g. "start_pppoe")
// dials at once. Without dial on demand and at boot status, starts the
// redial daemon instead.
void wan_ppp_started(int status, const char* action);
// Captures the provisional local and peer addresses of a demand link into
// the given keys ("wan_ipaddr", "wan_netmask", "wan_gateway" for session 0).
void demand_capture(const char* ifname, const char* ip_key, const char* mask_key, const char* gw_key);
