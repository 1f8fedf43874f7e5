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

// modem_qmi.cpp, mobile.cpp: the modem status rows. check_qmi refreshes
// "/tmp/qmistatus" and the signal keys "wan_3g_signal" and "wan_3g_mode";
// the Sierra checks run the modem's status script.
int start_check_qmi();
int start_check_sierradirectip();
int start_check_sierrappp();

// heartbeat.cpp: the heartbeat login at boot and redial status (nothing
// unless "wan_proto" is "heartbeat"), and the login daemon's reports:
// hb_connect <port> <link text> <server address> after a log-in (1, or the
// errno of a failed write of "/tmp/ppp/link"; 22 without its arguments),
// hb_disconnect [1] after a log-out ("1": the uplink stays up; the result
// of removing "/tmp/ppp/link").
int start_heartbeat_boot();
int start_heartbeat_redial();
int hb_connect_main(int argc, char** argv);
int hb_disconnect_main(int argc, char** argv);

// pptp_server.cpp: the PPTP server (row pptpd). pptpd_main takes a word
// holding "start" or "stop" ("restart" starts, and a start stops first),
// or the session scripts' "peerup <pid> <if> <remote> <client> <peer>" and
// "peerdown <pid> <peer> <seconds> <bytes sent> <bytes received>"; 22 with
// the usage otherwise.
int start_pptpd();
int stop_pptpd();
int pptpd_main(int argc, char** argv);

// pppoe_server.cpp: the PPPoE server (row pppoeserver), and the session
// scripts' peer lists: addpppoeconnected <pid> <if> <remote> <peer>,
// delpppoeconnected <pid> <peer>, addpppoetime <peer> <seconds> <sent>
// <received> (the session's figures, added to the peer's totals). 0, 1 when
// refused or not written, 22 without their arguments.
int start_pppoeserver();
int stop_pppoeserver();
int addpppoeconnected_main(int argc, char** argv);
int delpppoeconnected_main(int argc, char** argv);
int addpppoetime_main(int argc, char** argv);
