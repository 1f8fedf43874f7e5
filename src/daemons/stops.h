// The stop functions of the rows whose stop is "stop these daemons, then tidy
// up", and the rows whose stop does nothing. One description per row in
// stops.cpp, interpreted by one function.
#pragma once

#include <string_view>

// Daemon stops.
int stop_3g();
int stop_iptqueue();
int stop_resetbutton();
int stop_ntpc();
int stop_igmprt();
int stop_httpd();
int stop_cron();
int stop_syslog();
int stop_redial();
int stop_pppoe_dual();
int stop_pppoe();
int stop_pptp();
int stop_l2tp();
int stop_heartbeat();
int stop_heartbeat_boot();
int stop_heartbeat_redial();
int stop_ttraff();
int stop_radio_timer();
int stop_process_monitor();
int stop_wland();
int stop_notifier();
int stop_watchdog();
int stop_ubus();
int stop_usteer();
int stop_dhcp6s();
int stop_dhcp6c();
int stop_nstxd();
int stop_dnsmasq();
int stop_gps();
int stop_printer();
int stop_tor();
int stop_stabridge();
int stop_wifidog();
int stop_dlna();
int stop_pppoerelay();
int stop_upnp();
int stop_ftpsrv();
int stop_samba3();
int stop_vncrepeater();
int stop_openvpnserver();
int stop_openvpnserverwan();
int stop_openvpnserversys();
int stop_openvpn();
int stop_openvpn_wandone();
int stop_telnetd();
int stop_mactelnetd();
int stop_sshd();
int stop_radvd();
int stop_freeradius();
int stop_dhcpfwd();
int stop_chilli();
int stop_zebra();
int stop_snmp();
int stop_privoxy();
int stop_lighttpd();
int stop_wol();
int stop_splashd();
int stop_olsrd();
int stop_transmission();

// Stops with nothing to do: the row is listed with "[stop]" and restarts by
// stop-then-start.
int stop_force_to_dial();
int stop_hotplug_net();
int stop_hotplug_usb();
int stop_wlconf();
int stop_radio_on();
int stop_radio_on_0();
int stop_radio_on_1();
int stop_radio_on_2();
int stop_radio_off();
int stop_radio_off_0();
int stop_radio_off_1();
int stop_radio_off_2();
int stop_conntrack();
int stop_dns_clear_resolv();
int stop_modules();
int stop_run_rc_usb();
int stop_run_rc_startup();
int stop_run_rc_shutdown();
int stop_gen_radius_cert();
int stop_hwmon();
int stop_drivers();

// Unloads the PPTP and GRE connection-tracking modules.
int stop_vpn_modules();

namespace nrv {
// Runs the stop described for a row in stops.cpp.
int stop_row(std::string_view row);
}  // namespace nrv
