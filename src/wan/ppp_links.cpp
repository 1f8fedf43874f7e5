// The PPP links the bring-up and the DHCP carrier leases start: the
// dual-access PPPoE session, L2TP through xl2tpd, the PPTP options, the PPP
// modules, the redial daemon and the forced dial of a demand link.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "router/daemon_control.h"
#include "router/dns.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/ppp_files.h"
#include "wan/protocols.h"
#include "wan/wan.h"

using namespace nrv::wan;

namespace {

constexpr const char* kL2tpControl = "/var/run/xl2tpd/l2tp-control";

// The tunnel links also send pppd's connect-script errors nowhere.
int make_tunnel_dir() {
  int rc = make_ppp_dir();
  if (nrv::make_symlink("/dev/null", "/tmp/ppp/connect-errors") < 0) rc = -1;
  return rc;
}

void remove_ppp_logs() {
  for (const char* f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"}) nrv::remove_file(f);
}

void ip_forward_on() {
  if (writeprocsysnet("ipv4/ip_forward", "1") < 0) std::perror("/proc/sys/net/ipv4/ip_forward");
}

// A demand link is dialled at once when the web interface has just applied
// it, else armed by the activity listener on the LAN.
void arm_demand_link(const char* action) {
  if (nvram_match("action_service", action)) {
    start_force_to_dial();
    nvram_unset("action_service");
  } else if (std::string lan = ifname_setting("lan_ifname"); !lan.empty()) {
    log_eval_va("listen", lan);
  }
}

// The files of an L2TP boot start; false when one could not be written.
bool l2tp_files() {
  // Directories xl2tpd writes into: ours, not links planted by another user.
  for (const char* dir : {"/var/run/xl2tpd", "/tmp/xl2tpd"})
    if (nrv::make_own_dir(dir, 0755) < 0) nrv_loginfo("wan", "%s: not a directory of ours", dir);
  if (make_tunnel_dir() < 0) nrv_loginfo("wan", "/tmp/ppp: cannot make the PPP directory");
  const PppCredentials c = ppp_credentials();
  if (write_l2tp_files(c) < 0) return false;
  if (!nvram_matchi("ppp_demand", 1)) start_redial();
  if (write_ppp_secrets(c) < 0) return false;
  ip_forward_on();
  return true;
}

}  // namespace

int start_pppoe_dual(int status) {
  stop_pppoe();
  stop_pptp();
  stop_l2tp();
  stop_pppoe_dual();
  if (nvram_matchi("pptp_use_dhcp", 0)) {
    std::string carrier = carrier_of("wan_ifname");
    std::string ip = address_setting("wan_ipaddr_static"), mask = address_setting("wan_netmask_static");
    if (!carrier.empty())
      ifconfig(carrier.c_str(), IFUP, ip.empty() ? nullptr : ip.c_str(), ip.empty() || mask.empty() ? nullptr : mask.c_str());
  }
  const std::string nic = ifname_setting("wan_ifname");
  if (!nvram_matchi("wan_vdsl", 1) && !nic.empty()) remove_vdsl_vlans(nic);
  make_ppp_dir();
  if (nic.empty() || write_pppoe_options(nic, true) < 0) {
    nrv_loginfo("wan", "/tmp/ppp/options.pppoe not written, PPPoE not started");
    return -1;
  }
  remove_ppp_logs();
  stop_dhcpc();
  stop_pptp();
  stop_daemon("pppd", "daemon");
  start_pppmodules();
  log_eval_va("pppd", "file", nrv::rooted("/tmp/ppp/options.pppoe"));
  if (status == WAN_BOOT) start_redial();
  wan_done(ifname_setting("pppoe_ifname").c_str());
  return 0;
}

int write_pptp_options(const char* server, const char* user) {
  if (make_tunnel_dir() < 0) nrv_loginfo("wan", "/tmp/ppp: cannot make the PPP directory");
  if (write_pptp_file(server ? server : "", user ? user : "") < 0) return -1;
  if (!nvram_matchi("ppp_demand", 1)) start_redial();
  return 0;
}

int start_l2tp(int status) {
  stop_pppoe();
  stop_pptp();
  stop_l2tp();
  insmod("n_hdlc");
  if (nvram_matchi("l2tp_use_dhcp", 0))
    static_carrier(carrier_of("wan_ifname"), "l2tp_wan_gateway", "l2tp_server_name", "l2tp_server_ip");
  if (status == WAN_BOOT) {
    start_pppmodules();
    insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
    if (!l2tp_files()) {
      nrv_loginfo("wan", "L2TP files not written, xl2tpd not started");
      return -1;
    }
  }
  // Paths given explicitly: they lie under the root like every other file.
  pid_t pid = 0;
  nrv::Argv xl2tpd{"xl2tpd", "-c", nrv::rooted("/tmp/xl2tpd/xl2tpd.conf"), "-C", nrv::rooted(kL2tpControl), "-p",
                   nrv::rooted("/var/run/xl2tpd.pid")};
  if (xl2tpd.start_logged(&pid) != 0) {
    nrv_loginfo("wan", "xl2tpd did not start, L2TP not connected");
    return -1;
  }
  nrv_sleep(1);
  if (nvram_matchi("ppp_demand", 1)) {
    arm_demand_link("start_l2tp");
    return 0;
  }
  return l2tp_connect();
}

int start_l2tp_boot() { return start_l2tp(WAN_BOOT); }
int start_l2tp_redial() { return start_l2tp(WAN_REDIAL); }

int l2tp_connect() {
  const std::string server = nvram_safe_get("l2tp_server_name");
  if (!nrv::valid_hostname(server) && !nrv::parse_ipv4(server)) {
    nrv_loginfo("wan", "l2tp_server_name refused: not a valid value");
    return -1;
  }
  // xl2tpd makes its FIFO as it starts: a missing one is waited for while
  // xl2tpd runs, a FIFO nobody reads (xl2tpd gone) is not.
  const std::string request = "c " + server + "\n";
  for (int attempt = 0;; ++attempt) {
    if (nrv::write_fifo(kL2tpControl, request) == 0) return 0;
    const int err = errno;
    if (err != ENOENT || attempt >= 4 || pidof("xl2tpd") < 0) {
      nrv_loginfo("wan", "%s: %s, L2TP connect request not sent", kL2tpControl,
                  err == ENXIO ? "no xl2tpd reads it" : std::strerror(err));
      return -1;
    }
    nrv_sleep(1);
  }
}

int start_pppmodules() {
  insmod("zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async ppp_synctty ppp_mppe "
         "pppox pppoe");
  return 0;
}

int stop_pppmodules() {
  rmmod("pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt");
  return 0;
}

int start_redial() {
  if (pidof("redial") >= 0) stop_redial();
  nrv::mkdir_p("/tmp/ppp", 0700);
  nrv::make_symlink(nrv::rooted("/sbin/redial"), "/tmp/ppp/redial");
  auto period = nrv::parse_number(nvram_safe_get("ppp_redialperiod"), 1, 86400);
  if (!period) {
    nrv_loginfo("wan", "ppp_redialperiod refused: not a valid value, 30 seconds used");
    period = 30;
  }
  pid_t pid = 0;
  int rc = nrv::Argv{"/tmp/ppp/redial", std::to_string(*period)}.start_logged(&pid);
  nrv_logstart("ppp_redial", rc);
  return rc;
}

int start_force_to_dial() {
  const std::string gw = address_setting("wan_gateway");
  nrv_sleep(1);
  const std::string proto = nvram_safe_get("wan_proto");
  if (proto == "l2tp") {
    l2tp_connect();
  } else if (proto == "heartbeat") {
    start_heartbeat_boot();
  } else if (!gw.empty() && gw != "0.0.0.0") {
    // The ping's traffic makes the demand link dial.
    nrv::run_argv({"ping", "-c", "1", gw}, ">/dev/null", 3, nullptr, false);
  }
  return 0;
}
