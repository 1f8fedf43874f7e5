// The IPv6 rows: IPv6 on and off, the DHCPv6 client and server, radvd.
#include <functional>
#include <optional>
#include <string>

#include "daemons/stops.h"
#include "netservices/ipv6.h"
#include "netservices/ipv6_conf.h"
#include "platform/sys/airbag.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "router/daemon_control.h"
#include "router/wan.h"
#include "router/wan_priority.h"
#include "store/nvram.h"

namespace {

constexpr const char* kModules =
    "ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet xfrm6_mode_ro "
    "xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6";
// The tunnel and transform bases stay: other tunnels may use them.
constexpr const char* kUnloaded =
    "ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode_ro xfrm6_mode_beet ip6_tunnel tunnel6 "
    "mip6 ah6 esp6 ipv6";

constexpr const char* kDhcp6cConf = "/tmp/dhcp6c.conf";
constexpr const char* kDhcp6sConf = "/tmp/dhcp6s.conf";
constexpr const char* kRadvdConf = "/tmp/radvd.conf";

// The interface that takes router advertisements: the LAN when there is no
// uplink, else the uplink.
std::string ra_interface() {
  std::string ifname = nvram_match("wan_proto", "disabled") ? nvram_safe_get("lan_ifname") : safe_get_wan_face();
  return nrv::valid_ifname(ifname) ? ifname : "";
}

void set_accept_ra(const char* value) {
  std::string ifname = ra_interface();
  if (!ifname.empty()) writeprocsysnet(("ipv6/conf/" + ifname + "/accept_ra").c_str(), value);
}

// Replaces a DUID file; without a MAC the daemon makes its own identity.
void write_duid(const char* path, const std::optional<nrv::Mac>& mac, const char* tag) {
  nrv::remove_file(path);
  if (!mac) {
    nrv_loginfo(tag, "no MAC for the DUID, %s makes its own", tag);
    return;
  }
  if (nrv::write_file(path, nrv::ipv6::duid_file(*mac)) < 0) nrv_loginfo(tag, "cannot write %s", path);
}

// The daemon's file: the owner's own ("<tag>_custom" 1: the key's value, as
// written, when the key exists) or the generated one. False when the
// generated file cannot be made: the daemon is then not started.
bool write_conf(const char* tag, const char* path, const std::function<std::optional<std::string>()>& build) {
  const std::string custom = std::string(tag) + "_custom";
  if (nvram_matchi(custom, 1)) {
    const std::string key = std::string(tag) + "_conf";
    if (nvram_exists(key) && writenvram(key, path) < 0) nrv_loginfo(tag, "cannot write %s", path);
    return true;
  }
  const std::optional<std::string> generated = build();
  if (!generated || nrv::write_file(path, *generated) < 0) {
    nrv_loginfo(tag, "cannot write %s, %s not started", path, tag);
    return false;
  }
  return true;
}

}  // namespace

int start_ipv6() {
  airbag_setpostinfo("start_ipv6");
  if (!nvram_matchi("ipv6_enable", 1)) {
    writeprocsysnet("ipv6/conf/all/disable_ipv6", "1");
    return 0;
  }
  insmod(kModules);
  set_accept_ra("2");
  writeprocsysnet("ipv6/conf/all/disable_ipv6", "0");
  nrv_loginfo("ipv6", "successfully started");
  return 0;
}

int stop_ipv6() {
  airbag_setpostinfo("stop_ipv6");
  rmmod(kUnloaded);
  set_accept_ra("1");
  writeprocsysnet("ipv6/conf/all/disable_ipv6", "1");
  nrv_loginfo("ipv6", "successfully stopped");
  return 0;
}

int start_dhcp6c() {
  airbag_setpostinfo("start_dhcp6c");
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_match("ipv6_typ", "ipv6pd")) return 0;
  {
    nrv::NvramBatch batch;
    for (const char* k : {"ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns"}) nvram_safe_unset(k);
  }
  write_duid("/var/dhcp6c_duid", nrv::ipv6::dhcp6c_mac(), "dhcp6c");
  const nrv::ipv6::Ipv6Env env = nrv::ipv6::current_env();
  // The generated file goes where the client is told to read it.
  if (!write_conf("dhcp6c", kDhcp6cConf, [&] { return nrv::ipv6::build_dhcp6c_conf(env); })) return -1;
  if (env.wan_face.empty()) {
    nrv_loginfo("dhcp6c", "no uplink interface, dhcp6c not started");
    return -1;
  }
  wan_vlan_priority(env.wan_face);
  nrv::Argv argv{"dhcp6c"};
  if (nvram_match("dhcp6c_norelease", "1")) argv.add("-n");
  argv.add("-c").add(nrv::rooted(kDhcp6cConf)).add("-T").add("LL").add(env.wan_face);
  return argv.start_daemon("dhcp6c") == 0 ? 0 : -1;
}

int start_dhcp6s() {
  airbag_setpostinfo("start_dhcp6s");
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dhcp6s_enable", 1)) return 0;
  write_duid("/var/dhcp6s_duid", nrv::ipv6::dhcp6s_mac(), "dhcp6s");
  if (!write_conf("dhcp6s", kDhcp6sConf, [] { return nrv::ipv6::build_dhcp6s_conf(nrv::ipv6::current_env()); }))
    return -1;
  const std::string lan = nvram_safe_get("lan_ifname");
  if (!nrv::valid_ifname(lan)) {
    nrv_loginfo("dhcp6s", "lan_ifname refused: not a valid value");
    return -1;
  }
  return nrv::Argv{"dhcp6s", "-c", nrv::rooted(kDhcp6sConf), lan}.start_daemon("dhcp6s") == 0 ? 0 : -1;
}

int start_radvd() {
  airbag_setpostinfo("start_radvd");
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("radvd_enable", 1)) {
    stop_radvd();
    return 0;
  }
  writeprocsysnet("ipv6/conf/all/forwarding", "1");
  if (!write_conf("radvd", kRadvdConf, [] { return nrv::ipv6::build_radvd_conf(nrv::ipv6::current_env()); }))
    return -1;
  if (reload_daemon("radvd") == 0) return 0;
  return nrv::Argv{"radvd", "-C", nrv::rooted(kRadvdConf)}.start_daemon("radvd") == 0 ? 0 : -1;
}

int restart_radvd() { return start_radvd(); }
