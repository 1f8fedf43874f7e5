// igmprt: the multicast proxy, upstream on the uplink (or the IPTV VLAN),
// downstream on the LAN and on the segments that ask for multicast.
#include <string>

#include "daemons/family.h"
#include "daemons/routing.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kConf = "/tmp/igmpproxy.conf";
int g_downstream = 0;  // downstream interfaces the last file names

bool igmprt_wanted() { return !nvram_match("wan_proto", "disabled") && !safe_get_wan_face().empty(); }

// The uplink carries the provider's IPTV VLAN, or a tunnel whose carrier
// interface brings the multicast: the stream comes in on "tvnicfrom".
bool iptv_upstream() {
  const std::string proto = nvram_safe_get("wan_proto");
  const bool vdsl = nvram_matchi("wan_vdsl", 1);
  if (nvram_matchi("dtag_bng", 1) && vdsl && proto == "pppoe") return false;
  return (nvram_matchi("dtag_vlan8", 1) && vdsl) || proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" ||
         proto == "dhcp_auth";
}

const char* kStream = "ratelimit 0  threshold 1";

int write_igmpproxy(std::string& text) {
  g_downstream = 0;
  const std::string wan = safe_get_wan_face();
  std::string tv;
  if (iptv_upstream()) {
    tv = nvram_safe_get("tvnicfrom");
    if (!nrv::valid_ifname(tv)) {
      nrv_loginfo("igmprt", "tvnicfrom refused: not a valid interface name");
      tv.clear();
    }
  }
  if (!tv.empty())
    text += nrv::format("quickleave\nphyint %s upstream  %s altnet 0.0.0.0/0\nphyint %s disabled\n", tv.c_str(), kStream,
                        wan.c_str());
  else
    text += nrv::format("quickleave\nphyint %s upstream  %s\n", wan.c_str(), kStream);
  const std::string lan = nvram_safe_get("lan_ifname");
  if (!nrv::valid_ifname(lan)) {
    nrv_loginfo("igmprt", "lan_ifname refused: not a valid interface name");
  } else if (nvram_matchi("block_multicast", 0)) {
    text += nrv::format("phyint %s downstream  %s\n", lan.c_str(), kStream);
    ++g_downstream;
  } else {
    text += nrv::format("phyint %s disabled\nphyint %s:0 disabled\n", lan.c_str(), lan.c_str());
  }
  const std::string all = getIfLists();
  for (std::string_view name : nrv::split_words(all)) {
    const std::string i(name);
    if (i == wan || i == lan || i == tv || i == "lo" || !nrv::valid_ifname(i)) continue;
    const bool own_segment = nvram_nmatch("0", "%s_bridged", i.c_str()) || isbridge(i);
    if (own_segment && nvram_nmatch("1", "%s_multicast", i.c_str())) {
      text += nrv::format("phyint %s downstream  %s\n", i.c_str(), kStream);
      ++g_downstream;
    } else {
      text += nrv::format("phyint %s disabled\n", i.c_str());
    }
  }
  text += "phyint lo disabled\n";
  return 0;
}

// Started only with somewhere to send the streams, and only once.
int launch_igmprt() {
  if (g_downstream == 0 || pidof("igmprt") > 0) return 0;
  return nrv::Argv{"igmprt", daemon_path(kConf)}.start_daemon("igmprt");
}

const Member kIgmprt{.name = "igmprt",
                     .enable_fn = igmprt_wanted,
                     .flags = kNoStopFirst,
                     .conf = kConf,
                     .write = write_igmpproxy,
                     .launch = launch_igmprt};

}  // namespace
}  // namespace nrv::daemons

int start_igmprt() { return nrv::daemons::start_member(nrv::daemons::kIgmprt); }
