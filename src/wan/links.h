// The uplink clients the bring-up starts and stops, supplied by the parts of
// this subsystem that own them: the DHCP client, the PPP links, mobile
// broadband.
#pragma once

#include "wan/wan.h"

// dhcpc.cpp: the DHCP client "udhcpc" on `ifname`; null `pid_file` and
// `script` mean the main client ("/var/run/udhcpc.pid", "/tmp/dhcpc"). 0 when
// the client was started, -1 otherwise (logged).
int start_dhcpc(const char* ifname, const char* pid_file = nullptr, const char* script = nullptr);
// dhcpc_events.cpp: "/tmp/udhcpc.expires" := uptime + `seconds`.
void write_lease_expiry(long long seconds);

// ppp_links.cpp: the dual-access PPPoE session and the L2TP link by start
// status (WAN_BOOT or WAN_REDIAL), the PPTP client's "/tmp/ppp/options.pptp"
// (0, or -1 when it was not written).
int start_pppoe_dual(int status);
int start_l2tp(int status);
int write_pptp_options(const char* server, const char* user);
// The L2TP connect request for the LAC named after "l2tp_server_name",
// written to xl2tpd's control FIFO: 0, or -1 (logged) when no xl2tpd takes it.
int l2tp_connect();

// pppoecd.cpp: one "pppoecd" session (index 0 or 1).
int start_pppoecd_session(int index);

// mobile.cpp: mobile broadband as the uplink protocol "3g", by start
// status; -1 when no modem is described.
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
// A hook link ("/tmp/dhcpc", "/tmp/ppp/ip-up"...) to the hook dispatcher
// "/sbin/rc" under the same root. 0 or -1.
int make_hook_link(const char* link);
// Hook events wait while the web interface applies a change: true when the
// event may be handled, false (logged, naming `hook`) when the change still runs.
bool hook_may_act(const char* hook);
