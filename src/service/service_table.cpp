#include "service/service_table.h"

#include "daemons/daemons.h"
#include "daemons/deps.h"
#include "service/rows.h"
#include "service/stops.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"3g", nullptr, nullptr, nullptr, stop_3g, nullptr, nullptr},
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dlna_rescan", start_dlna_rescan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"gps", start_gps, nullptr, nullptr, stop_gps, nullptr, nullptr},
    {"heartbeat", nullptr, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"httpd", start_httpd, nullptr, nullptr, stop_httpd, nullptr, nullptr},
    {"hwmon", start_hwmon, nullptr, nullptr, stop_hwmon, nullptr, nullptr},
    {"l2tp", nullptr, nullptr, nullptr, stop_l2tp, nullptr, nullptr},
    {"lighttpd", start_lighttpd, nullptr, nullptr, stop_lighttpd, nullptr, nullptr},
    {"mactelnetd", start_mactelnetd, mactelnetd_deps, mactelnetd_proc, stop_mactelnetd, nullptr, nullptr},
    {"notifier", start_notifier, notifier_deps, notifier_proc, stop_notifier, nullptr, nullptr},
    {"nstxd", start_nstxd, nullptr, nullptr, stop_nstxd, nullptr, nullptr},
    {"ntpc", nullptr, nullptr, nullptr, stop_ntpc, nullptr, nullptr},
    {"openvpn_wandone", nullptr, nullptr, nullptr, stop_openvpn_wandone, nullptr, nullptr},
    {"pppoerelay", start_pppoerelay, nullptr, nullptr, stop_pppoerelay, nullptr, nullptr},
    {"pppoe", nullptr, nullptr, nullptr, stop_pppoe, nullptr, nullptr},
    {"pppoe_dual", nullptr, nullptr, nullptr, stop_pppoe_dual, nullptr, nullptr},
    {"pptp", nullptr, nullptr, nullptr, stop_pptp, nullptr, nullptr},
    {"privoxy", start_privoxy, nullptr, nullptr, stop_privoxy, nullptr, nullptr},
    {"process_monitor", start_process_monitor, nullptr, nullptr, stop_process_monitor, nullptr, nullptr},
    {"radio_timer", start_radio_timer, nullptr, nullptr, stop_radio_timer, nullptr, nullptr},
    {"resetbutton", start_resetbutton, nullptr, nullptr, stop_resetbutton, nullptr, nullptr},
    {"snmp", start_snmp, snmp_deps, snmp_proc, stop_snmp, nullptr, restart_snmp},
    {"sshd", start_sshd, sshd_deps, sshd_proc, stop_sshd, nullptr, nullptr},
    {"telnetd", start_telnetd, telnetd_deps, telnetd_proc, stop_telnetd, nullptr, nullptr},
    {"tor", start_tor, tor_deps, tor_proc, stop_tor, nullptr, restart_tor},
    {"ttraff", start_ttraff, ttraff_deps, ttraff_proc, stop_ttraff, nullptr, nullptr},
    {"upnp", start_upnp, nullptr, nullptr, stop_upnp, nullptr, nullptr},
    {"vncrepeater", start_vncrepeater, vncrepeater_deps, vncrepeater_proc, stop_vncrepeater, nullptr, nullptr},
    {"watchdog", start_watchdog, nullptr, nullptr, stop_watchdog, nullptr, nullptr},
    {"wland", start_wland, nullptr, nullptr, stop_wland, nullptr, nullptr},
    {"wol", start_wol, wol_deps, wol_proc, stop_wol, nullptr, nullptr},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
