// Row functions of the daemon family.
#pragma once

// Declares the argument-free calls that start or restart single daemons, at global scope and with
// an int result, so callers need none of the types behind them.
int start_snmp();
int restart_snmp();
int start_wol();
int start_notifier();
int start_nstxd();
int start_watchdog();
int start_process_monitor();
int start_resetbutton();
int start_radio_timer();
int start_wland();
int start_ttraff();
int start_pppoerelay();
int start_upnp();
int start_mactelnetd();
int start_gps();
int start_hwmon();
int start_telnetd();
int start_dlna_rescan();
int start_sshd();
int start_lighttpd();
int start_privoxy();
int start_tor();
int restart_tor();
int start_httpd();
int start_vncrepeater();
