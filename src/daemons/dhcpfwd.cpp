// dhcpfwd: relays the LAN's DHCP requests to a server beyond the uplink.
#include <string>

#include "daemons/family.h"
#include "daemons/routing.h"
#include "platform/sys/log.h"
#include "router/wan.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kConf = "/tmp/dhcp-fwd/dhcp-fwd.conf";

constexpr const char* kHeader = R"(# DHCP forwarder
user	root
group	root
chroot	%s
logfile	%s
loglevel	1
pidfile	%s
ulimit	core	0
ulimit	stack	64K
ulimit	data	32K
ulimit	rss	200K
ulimit	nproc	0
ulimit	nofile	0
ulimit	as	0
)";

// The interface towards the DHCP server: the uplink's own for PPP, mobile
// broadband and a wireless station, else the one the owner chose or the
// WAN port.
std::string upstream() {
  const std::string proto = nvram_safe_get("wan_proto");
  if (wan_is_ppp(proto) || proto == "3g" || getSTA()) return safe_get_wan_face();
  const char* own = nvram_safe_get("dhcpfwd_ifname");
  return *own ? own : nvram_safe_get("wan_ifname");
}

int prepare_dhcpfwd() {
  // The router's LAN address is its own while it forwards.
  if (!nvram_match("lan_proto", "static")) nvram_set("lan_proto", "static");
  if (!own_dir("dhcpfwd", "/tmp/dhcp-fwd", 0700) || !own_dir("dhcpfwd", "/var/run/dhcp-fwd", 0700)) return -1;
  return 0;
}

int write_dhcpfwd(std::string& text) {
  const std::string lan = nvram_safe_get("lan_ifname"), up = upstream();
  const char* server = nvram_safe_get("dhcpfwd_ip");
  for (auto [key, name] : {std::pair{"lan_ifname", &lan}, std::pair{"dhcpfwd_ifname", &up}})
    if (!nrv::valid_ifname(*name)) {
      nrv_loginfo("dhcpfwd", "%s refused: not a valid interface name", key);
      return -1;
    }
  auto ip = nrv::parse_ipv4(server);
  if (!ip) {
    nrv_loginfo("dhcpfwd", "dhcpfwd_ip refused: not a valid value");
    return -1;
  }
  text += nrv::format(kHeader, daemon_path("/var/run/dhcp-fwd").c_str(), daemon_path("/tmp/dhcp-fwd.log").c_str(),
                      daemon_path("/var/run/dhcp-fwd.pid").c_str());
  text += nrv::format("if\t%s\ttrue\tfalse\ttrue\n", lan.c_str());
  text += nrv::format("if\t%s\tfalse\ttrue\ttrue\n", up.c_str());
  text += nrv::format("name\t%s\tws-c\n", lan.c_str());
  text += "server\tip\t" + nrv::ipv4_text(*ip) + "\n";
  return 0;
}

const Arg kDhcpfwdArgs[] = {{Arg::kWord, "dhcpfwd"}, {Arg::kWord, "-c"}, {Arg::kConfPath}};
const Member kDhcpfwd{.name = "dhcpfwd",
                      .enable_key = "dhcpfwd_enable",
                      .enable_is_one = true,
                      .flags = kNoStopFirst,
                      .process = "dhcpfwd",
                      .conf = kConf,
                      .prepare = prepare_dhcpfwd,
                      .write = write_dhcpfwd,
                      .args = kDhcpfwdArgs};

}  // namespace
}  // namespace nrv::daemons

int start_dhcpfwd() { return nrv::daemons::start_member(nrv::daemons::kDhcpfwd); }
