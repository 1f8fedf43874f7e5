// Row functions of the uplink: bring-up by protocol, the WAN-up processing
// that follows every new uplink address, and the PPP link hooks.
#pragma once

// Start status of the uplink starts.
enum WanStatus { WAN_BOOT = 0, WAN_REDIAL = 1 };

// start_wan.cpp: prepares the WAN interface (MAC, MTU, queue), then starts
// the client of "wan_proto"; the static, disabled and dial-on-demand paths
// run wan_done themselves.
void start_wan(int status);
int start_wan_boot();
int start_wan_redial();
int stop_wan();

// wan_done.cpp: default route, resolver files, IPv6, then the restarts of
// every service that depends on the uplink address, in a fixed order; sets
// "wanup" to 1 at the end.
void wan_done(const char* wanface);
// The dynamic DNS and process monitor restarts (row wan_service).
int start_wan_service();
// A change of the uplink's DNS servers alone: the resolver files and dnsmasq.
void wan_dns_changed();

// ipv6_uplink.cpp: the 6in4, 6to4 and 6rd tunnels.
void ipv6_tunnel_down(const char* wanface);
void ipv6_6in4_up(const char* wanface);

// ppp_hooks.cpp: "/tmp/ppp/ip-up" and "/tmp/ppp/ip-down" (rows ipup, ipdown).
int ipup_main(int argc, char** argv);
int ipdown_main(int argc, char** argv);

// dhcpc.cpp, dhcpc_events.cpp: the DHCP client's stop and its hooks
// "/tmp/dhcpc" and "/tmp/dhcpc_tv" (rows dhcpc, dhcpc_tv). The hooks answer
// 0 after an event, 22 for a missing or unknown event word.
int stop_dhcpc();
int dhcpc_main(int argc, char** argv);
int dhcpc_tv_main(int argc, char** argv);

// ppp_links.cpp: the L2TP link at boot and redial status, the PPP kernel
// modules, the redial daemon, the forced dial of a demand link.
int start_l2tp_boot();
int start_l2tp_redial();
int start_pppmodules();
int stop_pppmodules();
int start_redial();
int start_force_to_dial();
// pppoecd.cpp: called by "pppoecd" when a session drops (argv[1]: its index).
int disconnected_pppoe_main(int argc, char** argv);
