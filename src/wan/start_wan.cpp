/*
 * Brings the uplink up and takes it down. start_wan gathers status, protocol and interfaces in a
 * WanStart, takes the physical interface down, sets its MAC, MTU and queue length, brings it up
 * again and hands over to start_protocol; closing_steps then records the result. Boot and redial
 * run the same path and differ only in the status passed along. stop_wan stops the services first,
 * then the link clients, and clears the interface's flags last.
 */
#include <cstdio>
#include <string>

#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/net/route_ext.h"
#include "platform/sys/airbag.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "platform/sys/scripts.h"
#include "platform/sys/system.h"
#include "router/bridge_config.h"
#include "router/host_names.h"
#include "router/port_settings.h"
#include "router/wan.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/modem.h"
#include "wan/protocols.h"
#include "wan/uplink_prep.h"
#include "wan/wan.h"

using namespace nrv::wan;

namespace {

// When the MAC cannot be read, "wan_hwaddr" keeps its earlier value.
void store_hwaddr(const std::string& name) {
  std::string mac = get_hwaddr(name);
  if (!mac.empty()) nvram_set("wan_hwaddr", mac);
}

// A wireless station that serves as uplink may still be coming up.
void wait_for_station() {
  auto sta = getSTA();
  if (!sta) return;
  // Waits at most ten rounds; the start goes on even if the station has not appeared.
  for (int i = 0; i < 10 && !ifexists(*sta); ++i) nrv_sleep(1);
}

// An invalid or all-zero choice is reported and leaves the interface's MAC alone. A wireless
// client, br0 and wwan0 also keep theirs, even when a valid MAC was chosen.
void set_wan_mac(const WanStart& w, const std::string& phys, const std::optional<std::string>& client) {
  auto mac = nrv::parse_mac(wan_choose_mac(w.proto, phys, client));
  if (!mac || *mac == nrv::Mac{}) {
    std::fputs("Write WAN mac fail : \n", stderr);
    nrv_loginfo("wan", "no WAN MAC to write, %s keeps its own", phys.c_str());
    return;
  }
  if (client || w.wanface == "br0" || w.wanface == "wwan0") return;
  // The interface is taken down first, because many drivers refuse a MAC change while it is up.
  ifconfig(phys.c_str(), 0, nullptr, nullptr);
  set_hwaddr(phys, nrv::mac_text(*mac));
}

void legacy_radio_client() {
  if (!nvram_match("wl0_mode", "infra")) return;
  eval_va("wl", "infra", "0");
  const char* ssid = nvram_safe_get("wl0_ssid");
  if (nrv::safe_text(ssid))
    eval_va("wl", "ssid", ssid);
  else
    nrv_loginfo("wan", "wl0_ssid refused: not a valid value");
}

// After every protocol start.
void closing_steps(const WanStart& w) {
  // A PPP interface has no hardware address, so the MAC of the port in "wan_ifname" is recorded
  // instead.
  store_hwaddr(nrv::starts_with(w.wanface, "ppp") ? ifname_setting("wan_ifname") : w.wanface);
  if (w.proto == "l2tp")
    if (std::string face = safe_get_wan_face(); !face.empty()) nrv::delete_default_routes(face);
  br_set_stp_state("br0", getBridgeSTP("br0"));
}

}  // namespace

void start_wan(int status) {
  airbag_setpostinfo("start_wan");
  // The interface name is still empty here; it is filled in below from "wan_ifname", or from the
  // station when there is one.
  WanStart w{status, nvram_safe_get("wan_proto"), safe_get_wan_face(), ""};
  wait_for_station();
  rmmod("n_hdlc");
  const std::string wan_ifname = ifname_setting("wan_ifname");
  if (w.wanface != "wwan0" && !wan_ifname.empty()) {
    set_allmulti(wan_ifname, true);
    set_promisc(wan_ifname, true);
  }
  start_firewall();
  if (nvram_matchi("wan_testmode", 1)) {
    std::fputs("[SERVICE WAN] testmode\n", stderr);
    // Test mode counts as a boot, so start_pptp, for one, sets up its modules and files again even
    // on a redial.
    w.status = WAN_BOOT;
  }
  w.ifname = wan_ifname;
  // igmprt is stopped when "wan_vdsl" is 0, or when "dtag_bng" is 1 while "dtag_vlan8" is not 1.
  if ((nvram_invmatchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 1)) || nvram_matchi("wan_vdsl", 0)) stop_igmprt();
  if (auto sta = getSTA()) w.ifname = *sta;
  // Checked before the interface is reconfigured. The firewall has already been started and stays
  // so on this return.
  if (!nrv::net_control_available()) {
    nrv_loginfo("wan", "cannot open a network control socket, WAN not started");
    return;
  }

  // A disabled uplink has no face: its settings apply to the WAN port.
  std::string phys = ppp_over_wan_ifname(w.proto) || w.wanface.empty() ? w.ifname : w.wanface;
  // Down while MAC and MTU are set; the IFUP further below brings it back.
  ifconfig(phys.c_str(), 0, nullptr, nullptr);
  // The station takes precedence; the getWET interface counts only when there is none.
  std::optional<std::string> client = getSTA();
  if (!client) client = getWET();
  if (w.proto != "disabled") set_wan_mac(w, phys, client);
  // wan_mtu_for gives -1 when no MTU is known, and the interface then keeps its current one. For
  // the queue length, 0 is a legal value.
  if (int mtu = wan_mtu_for(w.proto, phys); mtu > 0) set_mtu(phys, mtu);
  if (int txq = getTXQ(w.wanface); txq >= 0 && !w.wanface.empty()) set_txqueuelen(w.wanface, txq);

  // Returns before the IFUP, so the interface stays down, yet wan_done still runs.
  if (w.proto == "disabled") {
    store_hwaddr(phys);
    wan_done(w.wanface.c_str());
    return;
  }
  ifconfig(phys.c_str(), IFUP, nullptr, nullptr);
  legacy_radio_client();
  set_host_domain_name();
  nvram_set("pppd_pppifname", "");
  // stop_wan chooses the modem hang-up by "3gdata", so a value from an earlier link must not
  // survive into this one.
  nvram_set("3gdata", "");
  start_protocol(w);
  closing_steps(w);
}

int start_wan_boot() {
  start_wan(WAN_BOOT);
  return 0;
}

int start_wan_redial() {
  start_wan(WAN_REDIAL);
  return 0;
}

int stop_wan() {
  airbag_setpostinfo("stop_wan");
  // Read before the keys below are cleared, so that the tunnel and interface steps act on the same
  // name.
  const std::string wanface = safe_get_wan_face();
  nvram_set("wanup", "0");
  led_control(4, LED_OFF);
  nrv::remove_file("/tmp/.wanuptime");
  stop_openvpnserverwan();
  stop_openvpn_wandone();
  stop_dhcpfwd();
  if (nvram_match("3gdata", "sierradirectip")) {
    sierra_direct_ip_hangup();
  } else if (nvram_match("3gdata", "mbim")) {
    nrv::run_script("/jffs/bin/stop-mbim.sh");
  }
  stop_firewall();
  ipv6_tunnel_down(wanface.c_str());
  // These stops run whatever "wan_proto" says now, which also catches a client started under a
  // previous protocol.
  stop_pppoe();
  stop_pppoe_dual();
  stop_l2tp();
  stop_dhcpc();
  stop_heartbeat();
  stop_pptp();
  stop_ntpc();
  stop_redial();
  nvram_set("wan_get_dns", "");
  nvram_set("pppd_pppifname", "");
  if (!wanface.empty()) ifconfig(wanface.c_str(), 0, nullptr, nullptr);
  return 0;
}
