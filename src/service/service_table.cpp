#include "service/service_table.h"

#include "boot/accounts.h"
#include "boot/boot.h"
#include "boot/defaults.h"
#include "boot/drivers.h"
#include "daemons/daemons.h"
#include "daemons/deps.h"
#include "daemons/portals.h"
#include "daemons/routing.h"
#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "lan/address_tools.h"
#include "lan/hotplug_net.h"
#include "lan/lan.h"
#include "lan/routes.h"
#include "netservices/ddns.h"
#include "netservices/dnsmasq.h"
#include "netservices/ipv6.h"
#include "qos/qos.h"
#include "service/rows.h"
#include "storage/storage.h"
#include "vpn/vpn.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"3g", nullptr, nullptr, nullptr, stop_3g, nullptr, nullptr},
    {"bonding", start_bonding, nullptr, nullptr, stop_bonding, nullptr, nullptr},
    {"bridgesif", start_bridgesif, nullptr, nullptr, stop_bridgesif, nullptr, nullptr},
    {"bridging", start_bridging, nullptr, nullptr, stop_bridging, nullptr, nullptr},
    {"check_bootfails", start_check_bootfails, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"checkwanip", nullptr, nullptr, nullptr, nullptr, checkwanip_main, nullptr},
    {"chilli", start_chilli, nullptr, nullptr, stop_chilli, nullptr, restart_chilli},
    {"config_vlan", start_config_vlan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"configurewifi", start_configurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"conntrack", start_conntrack, nullptr, nullptr, stop_conntrack, nullptr, nullptr},
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"ddns_success", nullptr, nullptr, nullptr, nullptr, ddns_success_main, nullptr},
    {"ddns", start_ddns, nullptr, nullptr, stop_ddns, nullptr, nullptr},
    {"deconfigurewifi", start_deconfigurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"defaults", start_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"detectdrivers", start_detectdrivers, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit", start_devinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit_arch", start_devinit_arch, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dhcp6c_state", nullptr, nullptr, nullptr, nullptr, dhcp6c_state_main, nullptr},
    {"dhcp6c", start_dhcp6c, nullptr, nullptr, stop_dhcp6c, nullptr, nullptr},
    {"dhcp6s", start_dhcp6s, nullptr, nullptr, stop_dhcp6s, nullptr, nullptr},
    {"dhcpc", nullptr, nullptr, nullptr, stop_dhcpc, dhcpc_main, nullptr},
    {"dhcpc_tv", nullptr, nullptr, nullptr, nullptr, dhcpc_tv_main, nullptr},
    {"dhcpfwd", start_dhcpfwd, nullptr, nullptr, stop_dhcpfwd, nullptr, nullptr},
    {"disconnected_pppoe", nullptr, nullptr, nullptr, nullptr, disconnected_pppoe_main, nullptr},
    {"dlna_rescan", start_dlna_rescan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dns_clear_resolv", start_dns_clear_resolv, nullptr, nullptr, stop_dns_clear_resolv, nullptr, nullptr},
    {"restart_dns", nullptr, nullptr, nullptr, nullptr, restart_dns_main, nullptr},
    {"dnsmasq", start_dnsmasq, nullptr, nullptr, stop_dnsmasq, nullptr, restart_dnsmasq},
    {"drivers", start_drivers, nullptr, nullptr, stop_drivers, nullptr, nullptr},
    {"drivers_net", start_drivers_net, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"filter", nullptr, nullptr, nullptr, nullptr, filter_main, nullptr},
    {"filtersync", nullptr, nullptr, nullptr, nullptr, filtersync_main, nullptr},
    {"firewall", start_firewall, nullptr, nullptr, stop_firewall, nullptr, nullptr},
    {"force_to_dial", start_force_to_dial, nullptr, nullptr, stop_force_to_dial, nullptr, nullptr},
    {"freeradius", start_freeradius, nullptr, nullptr, stop_freeradius, nullptr, restart_freeradius},
    {"gen_radius_cert", start_gen_radius_cert, nullptr, nullptr, stop_gen_radius_cert, nullptr, nullptr},
    {"get_nfmark", nullptr, nullptr, nullptr, nullptr, get_nfmark_main, nullptr},
    {"get_wanface", nullptr, nullptr, nullptr, nullptr, get_wanface_main, nullptr},
    {"get_wanip", nullptr, nullptr, nullptr, nullptr, get_wanip_main, nullptr},
    {"getbridge", nullptr, nullptr, nullptr, nullptr, getbridge_main, nullptr},
    {"getipmask", nullptr, nullptr, nullptr, nullptr, getipmask_main, nullptr},
    {"getmask", nullptr, nullptr, nullptr, nullptr, getmask_main, nullptr},
    {"gpio", nullptr, nullptr, nullptr, nullptr, gpio_main, nullptr},
    {"gps", start_gps, nullptr, nullptr, stop_gps, nullptr, nullptr},
    {"heartbeat", nullptr, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"hostname", start_hostname, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"hotplug_block", start_hotplug_block, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"hotplug_net", start_hotplug_net, nullptr, nullptr, stop_hotplug_net, nullptr, nullptr},
    {"hotplug_usb", start_hotplug_usb, nullptr, nullptr, stop_hotplug_usb, nullptr, nullptr},
    {"httpd", start_httpd, nullptr, nullptr, stop_httpd, nullptr, nullptr},
    {"hwmon", start_hwmon, nullptr, nullptr, stop_hwmon, nullptr, nullptr},
    {"igmprt", start_igmprt, nullptr, nullptr, stop_igmprt, nullptr, nullptr},
    {"init_restart", start_init_restart, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_start", start_init_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_stop", start_init_stop, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"ipdown", nullptr, nullptr, nullptr, nullptr, ipdown_main, nullptr},
    {"ipfmt", nullptr, nullptr, nullptr, nullptr, ipfmt_main, nullptr},
    {"iptqueue", start_iptqueue, nullptr, nullptr, stop_iptqueue, nullptr, nullptr},
    {"ipup", nullptr, nullptr, nullptr, nullptr, ipup_main, nullptr},
    {"ipv6", start_ipv6, nullptr, nullptr, stop_ipv6, nullptr, nullptr},
    {"jffs2", start_jffs2, nullptr, nullptr, stop_jffs2, nullptr, nullptr},
    {"l2tp_boot", start_l2tp_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp_redial", start_l2tp_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp", nullptr, nullptr, nullptr, stop_l2tp, nullptr, nullptr},
    {"lan", start_lan, nullptr, nullptr, stop_lan, nullptr, nullptr},
    {"lighttpd", start_lighttpd, nullptr, nullptr, stop_lighttpd, nullptr, nullptr},
    {"loadfwmodules", start_loadfwmodules, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"mactelnetd", start_mactelnetd, mactelnetd_deps, mactelnetd_proc, stop_mactelnetd, nullptr, nullptr},
    {"mkfiles", start_mkfiles, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"modules", start_modules, nullptr, nullptr, stop_modules, nullptr, nullptr},
    {"modules_wait", start_modules_wait, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"notifier", start_notifier, notifier_deps, notifier_proc, stop_notifier, nullptr, nullptr},
    {"nstxd", start_nstxd, nullptr, nullptr, stop_nstxd, nullptr, nullptr},
    {"ntpc", nullptr, nullptr, nullptr, stop_ntpc, nullptr, nullptr},
    {"nvram", start_nvram, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"olsrd", start_olsrd, nullptr, nullptr, stop_olsrd, nullptr, nullptr},
    {"openvpn", start_openvpn, nullptr, nullptr, stop_openvpn, nullptr, nullptr},
    {"openvpnserver", start_openvpnserver, nullptr, nullptr, stop_openvpnserver, nullptr, nullptr},
    {"openvpnserversys", start_openvpnserversys, nullptr, nullptr, stop_openvpnserversys, nullptr, nullptr},
    {"openvpnserverwan", start_openvpnserverwan, nullptr, nullptr, stop_openvpnserverwan, nullptr, nullptr},
    {"openvpn_wandone", nullptr, nullptr, nullptr, stop_openvpn_wandone, nullptr, nullptr},
    {"overclocking", start_overclocking, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"post_sysinit", start_post_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pppmodules", start_pppmodules, nullptr, nullptr, stop_pppmodules, nullptr, nullptr},
    {"pppoerelay", start_pppoerelay, nullptr, nullptr, stop_pppoerelay, nullptr, nullptr},
    {"pppoe", nullptr, nullptr, nullptr, stop_pppoe, nullptr, nullptr},
    {"pppoe_dual", nullptr, nullptr, nullptr, stop_pppoe_dual, nullptr, nullptr},
    {"pptp", nullptr, nullptr, nullptr, stop_pptp, nullptr, nullptr},
    {"printer", start_printer, nullptr, nullptr, stop_printer, nullptr, nullptr},
    {"privoxy", start_privoxy, nullptr, nullptr, stop_privoxy, nullptr, nullptr},
    {"process_monitor", start_process_monitor, nullptr, nullptr, stop_process_monitor, nullptr, nullptr},
    {"qos", start_qos, nullptr, nullptr, stop_qos, nullptr, nullptr},
    {"quagga_writememory", start_quagga_writememory, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"radio_timer", start_radio_timer, nullptr, nullptr, stop_radio_timer, nullptr, nullptr},
    {"radvd", start_radvd, nullptr, nullptr, stop_radvd, nullptr, restart_radvd},
    {"redial", start_redial, nullptr, nullptr, stop_redial, nullptr, nullptr},
    {"reset_bootfails", start_reset_bootfails, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"resetbutton", start_resetbutton, nullptr, nullptr, stop_resetbutton, nullptr, nullptr},
    {"restore_defaults", start_restore_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"run_rc_shutdown", start_run_rc_shutdown, nullptr, nullptr, stop_run_rc_shutdown, nullptr, nullptr},
    {"run_rc_startup", start_run_rc_startup, nullptr, nullptr, stop_run_rc_startup, nullptr, nullptr},
    {"run_rc_usb", start_run_rc_usb, nullptr, nullptr, stop_run_rc_usb, nullptr, nullptr},
    {"set_routes", start_set_routes, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"setpasswd", nullptr, nullptr, nullptr, nullptr, setpasswd_main, nullptr},
    {"setportprio", nullptr, nullptr, nullptr, nullptr, setportprio_main, nullptr},
    {"setup_vlans", start_setup_vlans, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"setuserpasswd", nullptr, nullptr, nullptr, nullptr, setuserpasswd_main, nullptr},
    {"sfe", start_sfe, nullptr, nullptr, stop_sfe, nullptr, nullptr},
    {"snmp", start_snmp, snmp_deps, snmp_proc, stop_snmp, nullptr, restart_snmp},
    {"splashd", start_splashd, nullptr, nullptr, stop_splashd, nullptr, nullptr},
    {"sshd", start_sshd, sshd_deps, sshd_proc, stop_sshd, nullptr, nullptr},
    {"stabridge", start_stabridge, nullptr, nullptr, stop_stabridge, nullptr, nullptr},
    {"supplicant", nullptr, nullptr, nullptr, nullptr, supplicant_main, nullptr},
    {"sysctl_cleanup", start_sysctl_cleanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysctl_config", start_sysctl_config, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysinit", start_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"telnetd", start_telnetd, telnetd_deps, telnetd_proc, stop_telnetd, nullptr, nullptr},
    {"test_ndpi", start_test_ndpi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tor", start_tor, tor_deps, tor_proc, stop_tor, nullptr, restart_tor},
    {"ttraff", start_ttraff, ttraff_deps, ttraff_proc, stop_ttraff, nullptr, nullptr},
    {"upnp", start_upnp, nullptr, nullptr, stop_upnp, nullptr, nullptr},
    {"vlantagging", start_vlantagging, nullptr, nullptr, stop_vlantagging, nullptr, nullptr},
    {"vncrepeater", start_vncrepeater, vncrepeater_deps, vncrepeater_proc, stop_vncrepeater, nullptr, nullptr},
    {"vpn_modules", start_vpn_modules, vpn_modules_deps, nullptr, stop_vpn_modules, nullptr, nullptr},
    {"wan_boot", start_wan_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan_redial", start_wan_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan_service", start_wan_service, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wanup", start_wanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan", nullptr, nullptr, nullptr, stop_wan, nullptr, nullptr},
    {"watchdog", start_watchdog, nullptr, nullptr, stop_watchdog, nullptr, nullptr},
    {"wifidog", start_wifidog, nullptr, nullptr, stop_wifidog, nullptr, nullptr},
    {"wland", start_wland, nullptr, nullptr, stop_wland, nullptr, nullptr},
    {"wol", start_wol, wol_deps, wol_proc, stop_wol, nullptr, nullptr},
    {"zebra", start_zebra, nullptr, nullptr, stop_zebra, nullptr, nullptr},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
