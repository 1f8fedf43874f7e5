/*
 * Stops the router's daemons from one table, in which each row describes the processes to end and
 * the traces to clear away. A generated stop function passes its own name as text to stop_row,
 * which finds the row of that name and hands it to run_stop. The steps there run in a fixed order:
 * early files, firewall rules, host route, processes, late files, clean-up and key states. What a
 * row cannot express as data sits in small functions that it points to. Services with nothing to
 * stop get functions that just return 0, and the VPN modules are unloaded by a function of their
 * own, without a row.
 */
#include "daemons/stops.h"

#include <string_view>

#include "daemons/deps.h"
#include "daemons/family.h"
#include "daemons/openvpn.h"
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "router/daemon_control.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv {
namespace {

// The process name selects what is stopped, and the label goes with it as the readable
// description. An entry with a null process marks the end of a row's list.
struct Daemon {
  const char* process;
  const char* label;
};

// A condition on a setting: the stop runs only when `key` equals `value`
// (or differs from it, with `differs`).
struct Condition {
  // A null key means no condition, which is what the empty braces in most rows give.
  const char* key = nullptr;
  const char* value = nullptr;
  // For example, {"openvpncl_enable", "1", true} lets openvpn_wandone stop the client only while
  // that setting is not "1".
  bool differs = false;
};

// How one row stops, in the order the steps run.
struct StopRow {
  // This must be spelled exactly like the part after "stop_" in the function's name, because the
  // two are compared as text.
  const char* row;
  Condition when;                  // run at all only when this holds
  // Slots a row does not fill are null and are skipped.
  const char* files_before[4];     // removed before the processes stop
  // The pptp and l2tp rows use this; in the others it is null and no route is touched.
  const char* route_to_server;     // key of a server address whose host route on "wan_ifname" is removed
  // The zebra row fills all six slots, so a seventh daemon needs a larger array. The place in the
  // list matters beyond the order of stopping: the first entry decides only_if_running and the
  // value given to cleanup.
  Daemon daemons[6];               // stopped in this order
  // The dnsmasq and chilli rows set this. When their daemon was not running, their late files stay
  // and neither cleanup nor deps is run.
  bool only_if_running;            // the rest only when the first one ran
  const char* files_after[5];      // removed after (a trailing '/' removes a directory tree)
  void (*cleanup)(bool ran);       // further clean-up of the owning subsystem; `ran`: the first daemon was running
  // This is a function and not a list, so it is called only when a stop gets as far as its last
  // step.
  const char* (*deps)();           // key states forgotten
  // The wait applies to each daemon in turn, so zebra with its six may take about 12 seconds in
  // all. Only transmission asks for more, with 10.
  int timeout = 2;                 // seconds of waiting for each daemon
  // Although declared last, this runs early, right after files_before. It stands here with timeout
  // so that rows can leave both out and take the defaults; a row that needs it has to spell out
  // the timeout too.
  void (*before)() = nullptr;      // undone before the processes stop (firewall rules)
};

// The DNSCrypt proxy only serves dnsmasq.
void dnsmasq_cleanup(bool) { stop_daemon("dnscrypt-proxy", "daemon"); }
// The table holds plain function pointers without parameters, so this wrapper and the ones below
// fix the argument that takes the rules away.
void vncrepeater_close() { daemons::vncrepeater_rules("-D"); }

void privoxy_close() { daemons::privoxy_rules(false); }
void tor_close() { daemons::tor_rules(false); }
void wifidog_close() { daemons::wifidog_rules(false); }

// A VDSL line's tagged uplink interface goes with the PPPoE session.
void pppoe_cleanup(bool) {
  // Without a VDSL line there is no tagged interface to remove, and the uplink is left alone.
  if (!nvram_match("wan_vdsl", "1")) return;
  const std::string iface = nvram_safe_get("wan_iface");
  // The name is passed on to vconfig, so it must first pass as an interface name. An empty setting
  // is ordinary and returns without a log line.
  if (!valid_ifname(iface)) {
    if (!iface.empty()) nrv_loginfo("pppoe", "wan_iface refused: not a valid value");
    return;
  }
  // A second stop, or one before the interface was made, ends here.
  if (!ifexists(iface)) return;
  // The interface is set to flags 0 with no address before vconfig removes it.
  ifconfig(iface.c_str(), 0, nullptr, nullptr);
  eval_va("vconfig", "rem", iface);
}

// The OpenVPN client's resolver list goes before the daemon; the rest of
// both instances after it (daemons/openvpn_stop.cpp).
void openvpn_client_forget_dns() { nvram_unset("openvpn_get_dns"); }

// This is a cleanup and not a before step because proftpd must be gone first: a mount with files
// still open refuses a plain unmount.
void ftpsrv_cleanup(bool) { daemons::ftpsrv_unmount(); }

void samba3_cleanup(bool) {
  // The SMB server itself lives in the kernel and outlasts ksmbd.mountd, so it is told to shut
  // down before its module is unloaded; a module in use cannot be removed. Unloading also matters
  // for the next start, since a module that is already loaded would not take a changed connlimit.
  writeproc("/sys/class/ksmbd-control/kill_server", "hard");
  rmmod("ksmbd");
  remove_file("/tmp/ksmbd.lock");
}

// clang-format off
const StopRow kStops[] = {
    {"3g", {}, {"/tmp/ppp/link"}, nullptr, {{"pppd", "3g/umts/lte process"}}, false, {}, nullptr, nullptr},
    {"iptqueue", {}, {}, nullptr, {{"iptqueue", "daemon"}}, false, {}, nullptr, nullptr},
    {"resetbutton", {}, {}, nullptr, {{"resetbutton", "daemon"}}, false, {}, nullptr, nullptr},
    {"ntpc", {}, {}, nullptr, {{"ntpclient", "Network Time Protocol client"}}, false, {}, nullptr, nullptr},
    {"ddns", {}, {}, nullptr, {{"inadyn", "dynamic dns daemon"}}, false, {}, nullptr, nullptr},
    {"igmprt", {}, {}, nullptr, {{"igmprt", "multicast daemon"}}, false, {}, nullptr, nullptr},
    {"httpd", {}, {}, nullptr, {{"httpd", "daemon"}}, false, {"/var/run/httpd.pid"}, nullptr, nullptr},
    {"cron", {}, {}, nullptr, {{"cron", "daemon"}}, false, {}, nullptr, nullptr},
    {"syslog", {}, {}, nullptr, {{"klogd", "kernel log daemon"}, {"syslogd", "syslog daemon"}}, false, {}, nullptr, syslog_deps},
    {"redial", {}, {}, nullptr, {{"redial", "ppp redial daemon"}}, false, {}, nullptr, nullptr},
    {"pppoe_dual", {}, {"/tmp/ppp/link"}, nullptr, {{"pppd", "pppoe daemon"}}, false, {}, nullptr, nullptr},
    {"pppoe", {}, {"/tmp/ppp/link"}, nullptr, {{"pppd", "pppoe process"}}, false, {}, pppoe_cleanup, nullptr},
    {"pptp", {}, {"/tmp/ppp/link"}, "pptp_server_ip", {{"pppd", "daemon"}, {"pptp", "daemon"}, {"listen", "activity daemon"}}, false, {}, nullptr, nullptr},
    {"l2tp", {}, {"/tmp/ppp/link"}, "l2tp_server_ip", {{"pppd", "daemon"}, {"xl2tpd", "daemon"}, {"listen", "connectivity listener"}}, false, {}, nullptr, nullptr},
    {"heartbeat", {}, {}, nullptr, {{"bpalogin", "bpalogin"}}, false, {"/tmp/ppp/link"}, nullptr, nullptr},
    {"heartbeat_boot", {}, {}, nullptr, {{"bpalogin", "bpalogin"}}, false, {"/tmp/ppp/link"}, nullptr, nullptr},
    {"heartbeat_redial", {}, {}, nullptr, {{"bpalogin", "bpalogin"}}, false, {"/tmp/ppp/link"}, nullptr, nullptr},
    {"ttraff", {}, {}, nullptr, {{"ttraff", "traffic counter daemon"}}, false, {}, nullptr, ttraff_deps},
    {"radio_timer", {}, {}, nullptr, {{"radio_timer", "daemon"}}, false, {}, nullptr, nullptr},
    {"process_monitor", {}, {}, nullptr, {{"process_monitor", "daemon"}}, false, {}, nullptr, nullptr},
    {"wland", {}, {}, nullptr, {{"wland", "daemon"}}, false, {}, nullptr, nullptr},
    {"notifier", {}, {}, nullptr, {{"notifier", "conntrack notifier"}}, false, {}, nullptr, nullptr},
    {"watchdog", {}, {}, nullptr, {{"watchdog", "watchdog timer"}}, false, {}, nullptr, nullptr},
    {"ubus", {}, {}, nullptr, {{"ubusd", "daemon"}}, false, {}, nullptr, nullptr},
    {"usteer", {}, {}, nullptr, {{"usteerd", "daemon"}}, false, {}, nullptr, nullptr},
    {"dhcp6s", {}, {}, nullptr, {{"dhcp6s", "daemon"}}, false, {}, nullptr, nullptr},
    {"dhcp6c", {}, {}, nullptr, {{"dhcp6c", "daemon"}}, false, {}, nullptr, nullptr},
    {"nstxd", {}, {}, nullptr, {{"nstxd", "daemon"}}, false, {}, nullptr, nullptr},
    {"dnsmasq", {}, {}, nullptr, {{"dnsmasq", "daemon"}}, true, {"/tmp/resolv.dnsmasq"}, dnsmasq_cleanup, nullptr},
    {"gps", {}, {}, nullptr, {{"gpsi", "polling service"}, {"gpsd", "gpsd service"}}, false, {}, nullptr, nullptr},
    {"printer", {}, {}, nullptr, {{"p910nd", "printer daemon"}}, false, {}, nullptr, nullptr},
    {"tor", {}, {}, nullptr, {{"tor", "daemon"}}, false, {}, nullptr, tor_deps, 2, tor_close},
    {"stabridge", {}, {}, nullptr, {{"relayd", "Client Bridge Relay Daemon"}}, false, {}, nullptr, nullptr},
    {"wifidog", {}, {}, nullptr, {{"wifidog", "daemon"}}, false, {}, nullptr, nullptr, 2, wifidog_close},
    {"dlna", {}, {}, nullptr, {{"minidlna", "DLNA Media Server"}}, false, {}, nullptr, dlna_deps},
    {"pppoerelay", {}, {}, nullptr, {{"pppoe-relay", "daemon"}}, false, {}, nullptr, nullptr},
    {"upnp", {}, {}, nullptr, {{"upnp", "daemon"}}, false, {"/tmp/bcmupnp.pid"}, nullptr, nullptr},
    {"ftpsrv", {}, {"/tmp/proftpd/etc/"}, nullptr, {{"proftpd", "FTP Server"}}, false, {}, ftpsrv_cleanup, ftpsrv_deps},
    {"samba3", {}, {}, nullptr, {{"wsdd2", "windows service discovery daemon"}, {"ksmbd.mountd", "samba daemon"}}, false, {}, samba3_cleanup, nullptr},
    // The repeater daemon runs as "repeater"; "vncrepeater" is the name it is known by.
    {"vncrepeater", {}, {}, nullptr, {{"repeater", "daemon"}, {"vncrepeater", "daemon"}}, false, {}, nullptr, vncrepeater_deps, 2, vncrepeater_close},
    {"openvpnserver", {}, {}, nullptr, {{"openvpnserver", "OpenVPN daemon (Server)"}}, false, {}, openvpn::server_cleanup, nullptr},
    {"openvpnserverwan", {"openvpn_onwan", "1"}, {}, nullptr, {{"openvpnserver", "OpenVPN daemon (Server)"}}, false, {}, openvpn::server_cleanup, nullptr},
    {"openvpnserversys", {"openvpn_onwan", "0"}, {}, nullptr, {{"openvpnserver", "OpenVPN daemon (Server)"}}, false, {}, openvpn::server_cleanup, nullptr},
    {"openvpn", {}, {}, nullptr, {{"openvpn", "OpenVPN daemon (Client)"}}, false, {}, openvpn::client_cleanup, nullptr, 2, openvpn_client_forget_dns},
    {"openvpn_wandone", {"openvpncl_enable", "1", true}, {}, nullptr, {{"openvpn", "OpenVPN daemon (Client)"}}, false, {}, openvpn::client_cleanup, nullptr, 2, openvpn_client_forget_dns},
    {"telnetd", {}, {}, nullptr, {{"telnetd", "daemon"}}, false, {}, nullptr, telnetd_deps},
    {"mactelnetd", {}, {}, nullptr, {{"mactelnetd", "daemon"}}, false, {}, nullptr, mactelnetd_deps},
    {"sshd", {}, {}, nullptr, {{"dropbear", "ssh daemon"}}, false, {}, nullptr, sshd_deps},
    {"radvd", {}, {}, nullptr, {{"radvd", "daemon"}}, false, {"/var/run/radvd.pid"}, nullptr, nullptr},
    {"freeradius", {}, {}, nullptr, {{"radiusd", "daemon"}}, false, {}, nullptr, nullptr},
    {"dhcpfwd", {}, {}, nullptr, {{"dhcpfwd", "dhcp forwarder"}}, false, {}, nullptr, nullptr},
    {"chilli", {}, {}, nullptr, {{"chilli", "daemon"}}, true, {"/tmp/chilli/chilli.conf", "/tmp/chilli/hotss.conf", "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh", "/var/run/chilli1/"}, nullptr, nullptr},
    {"zebra", {}, {}, nullptr, {{"watchquagga", "daemon"}, {"zebra", "daemon"}, {"ripd", "daemon"}, {"ospfd", "daemon"}, {"ospf6d", "daemon"}, {"bgpd", "daemon"}}, false, {}, nullptr, nullptr},
    {"snmp", {}, {}, nullptr, {{"snmpd", "daemon"}}, false, {}, nullptr, snmp_deps},
    {"privoxy", {}, {}, nullptr, {{"privoxy", "daemon"}}, false, {}, nullptr, nullptr, 2, privoxy_close},
    {"lighttpd", {}, {}, nullptr, {{"lighttpd", "daemon"}}, false, {}, nullptr, nullptr},
    {"wol", {}, {}, nullptr, {{"wol", "Wake On LAN Daemon"}}, false, {}, nullptr, wol_deps},
    {"splashd", {}, {}, nullptr, {{"nodogsplash", "nodogsplash daemon"}}, false, {}, nullptr, nullptr},
    {"olsrd", {}, {}, nullptr, {{"olsrd", "daemon"}}, false, {}, nullptr, nullptr},
    {"transmission", {}, {}, nullptr, {{"transmissiond", "daemon"}}, false, {}, nullptr, transmission_deps, 10},
};
// clang-format on

void remove_path(std::string_view path) {
  // The slash only marks a directory and is cut off before the call: "/tmp/proftpd/etc/" removes
  // the tree "/tmp/proftpd/etc".
  if (path.ends_with('/'))
    remove_tree(path.substr(0, path.size() - 1));
  else
    remove_file(path);
}

bool holds(const Condition& c) {
  if (!c.key) return true;
  // The comparison turns the match around when differs is set. With value "1" and differs true, a
  // setting of "1" gives true != true, so the row does not run; a setting of "0" gives false !=
  // true, so it does.
  return nvram_match(c.key, c.value) != c.differs;
}

int run_stop(const StopRow& s) {
  // A stop that does not apply counts as done, not as an error.
  if (!holds(s.when)) return 0;
  // The whole array is walked and empty slots are skipped, while the list of daemons further down
  // ends at its first empty slot.
  for (const char* f : s.files_before)
    if (f) remove_path(f);
  // The rules go while the daemon is still up, so traffic is no longer steered to it when it ends.
  if (s.before) s.before();
  if (s.route_to_server) {
    const char* server = nvram_safe_get(s.route_to_server);
    if (*server) route_del(nvram_safe_get("wan_ifname"), 0, server, nullptr, "255.255.255.255");
  }
  // The value -1 means that no result has been kept yet.
  int first = -1;
  for (const Daemon& d : s.daemons) {
    if (!d.process) break;
    int ran = stop_daemon_timeout(d.process, d.label, s.timeout);
    // Later results do not replace the first: if wsdd2 gives 0 and ksmbd.mountd then gives 1, the
    // value stays 0 and samba3_cleanup is called with false. It ignores the argument, but a
    // cleanup that uses it has to know which daemon it speaks of.
    if (first < 0) first = ran;
  }
  // This check comes after the loop, so all daemons of the row have been stopped by now; only the
  // steps below are skipped.
  if (s.only_if_running && first != 1) return 0;
  for (const char* f : s.files_after)
    if (f) remove_path(f);
  // The cleanup runs whether or not the daemon was running and is merely told which, so it must
  // cope with there being nothing to clear.
  if (s.cleanup) s.cleanup(first == 1);
  // Every path through this function returns 0, so a caller cannot tell from the result whether a
  // process ended.
  if (s.deps) nvram_delstates(s.deps());
  return 0;
}

}  // namespace

// Runs the stop described for `row`.
int stop_row(std::string_view row) {
  // The first row with the name wins, so a second row of the same name would never be reached.
  for (const StopRow& s : kStops)
    if (row == s.row) return run_stop(s);
  // A name without a row shows up only here, at run time, since the compiler does not compare the
  // macro lines with the table. The view's length is passed because it need not end in a null
  // byte.
  nrv_loginfo("service", "no stop described for %.*s", static_cast<int>(row.size()), row.data());
  return -1;
}

}  // namespace nrv

// The name is used twice, pasted into the function's name and turned into the text to look up:
// NRV_DAEMON_STOP(cron) defines stop_cron(), which calls stop_row("cron").
#define NRV_DAEMON_STOP(name) \
  int stop_##name() { return nrv::stop_row(#name); }
// "3g" could not be an identifier by itself, but pasted after "stop_" it makes the valid name
// stop_3g. The ddns row has no line in this list and is reached by passing its name to stop_row.
NRV_DAEMON_STOP(3g)
NRV_DAEMON_STOP(iptqueue)
NRV_DAEMON_STOP(resetbutton)
NRV_DAEMON_STOP(ntpc)
NRV_DAEMON_STOP(igmprt)
NRV_DAEMON_STOP(httpd)
NRV_DAEMON_STOP(cron)
NRV_DAEMON_STOP(syslog)
NRV_DAEMON_STOP(redial)
NRV_DAEMON_STOP(pppoe_dual)
NRV_DAEMON_STOP(pppoe)
NRV_DAEMON_STOP(pptp)
NRV_DAEMON_STOP(l2tp)
NRV_DAEMON_STOP(heartbeat)
NRV_DAEMON_STOP(heartbeat_boot)
NRV_DAEMON_STOP(heartbeat_redial)
NRV_DAEMON_STOP(ttraff)
NRV_DAEMON_STOP(radio_timer)
NRV_DAEMON_STOP(process_monitor)
NRV_DAEMON_STOP(wland)
NRV_DAEMON_STOP(notifier)
NRV_DAEMON_STOP(watchdog)
NRV_DAEMON_STOP(ubus)
NRV_DAEMON_STOP(usteer)
NRV_DAEMON_STOP(dhcp6s)
NRV_DAEMON_STOP(dhcp6c)
NRV_DAEMON_STOP(nstxd)
NRV_DAEMON_STOP(dnsmasq)
NRV_DAEMON_STOP(gps)
NRV_DAEMON_STOP(printer)
NRV_DAEMON_STOP(tor)
NRV_DAEMON_STOP(stabridge)
NRV_DAEMON_STOP(wifidog)
NRV_DAEMON_STOP(dlna)
NRV_DAEMON_STOP(pppoerelay)
NRV_DAEMON_STOP(upnp)
NRV_DAEMON_STOP(ftpsrv)
NRV_DAEMON_STOP(samba3)
NRV_DAEMON_STOP(vncrepeater)
NRV_DAEMON_STOP(openvpnserver)
NRV_DAEMON_STOP(openvpnserverwan)
NRV_DAEMON_STOP(openvpnserversys)
NRV_DAEMON_STOP(openvpn)
NRV_DAEMON_STOP(openvpn_wandone)
NRV_DAEMON_STOP(telnetd)
NRV_DAEMON_STOP(mactelnetd)
NRV_DAEMON_STOP(sshd)
NRV_DAEMON_STOP(radvd)
NRV_DAEMON_STOP(freeradius)
NRV_DAEMON_STOP(dhcpfwd)
NRV_DAEMON_STOP(chilli)
NRV_DAEMON_STOP(zebra)
NRV_DAEMON_STOP(snmp)
NRV_DAEMON_STOP(privoxy)
NRV_DAEMON_STOP(lighttpd)
NRV_DAEMON_STOP(wol)
NRV_DAEMON_STOP(splashd)
NRV_DAEMON_STOP(olsrd)
NRV_DAEMON_STOP(transmission)

#define NRV_EMPTY_STOP(name) \
  int stop_##name() { return 0; }
NRV_EMPTY_STOP(force_to_dial)
NRV_EMPTY_STOP(hotplug_net)
NRV_EMPTY_STOP(hotplug_usb)
NRV_EMPTY_STOP(wlconf)
NRV_EMPTY_STOP(radio_on)
NRV_EMPTY_STOP(radio_on_0)
NRV_EMPTY_STOP(radio_on_1)
NRV_EMPTY_STOP(radio_on_2)
NRV_EMPTY_STOP(radio_off)
NRV_EMPTY_STOP(radio_off_0)
NRV_EMPTY_STOP(radio_off_1)
NRV_EMPTY_STOP(radio_off_2)
NRV_EMPTY_STOP(conntrack)
NRV_EMPTY_STOP(dns_clear_resolv)
NRV_EMPTY_STOP(modules)
NRV_EMPTY_STOP(run_rc_usb)
NRV_EMPTY_STOP(run_rc_startup)
NRV_EMPTY_STOP(run_rc_shutdown)
NRV_EMPTY_STOP(gen_radius_cert)
NRV_EMPTY_STOP(hwmon)
NRV_EMPTY_STOP(drivers)

int stop_vpn_modules() {
  // The modules that depend on others come first, NAT before connection tracking and PPTP before
  // GRE, because the kernel does not unload a module that another one still uses. The names with
  // ip_ are the older kernels' counterparts of those with nf_.
  rmmod("nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp ip_nat_proto_gre "
        "ip_conntrack_pptp ip_conntrack_proto_gre");
  nrv_loginfo("vpn modules", "vpn modules successfully unloaded");
  // With no row in the table, this stop has to forget its key states itself, as run_stop does in
  // its last step.
  nvram_delstates(vpn_modules_deps());
  return 0;
}
