// The OpenVPN client: its files under "/tmp/openvpncl", policy routing into
// table 10, the killswitch, then the daemon "openvpn".
#include <string>

#include "daemons/family.h"
#include "daemons/openvpn.h"
#include "daemons/stops.h"
#include "firewall/hooks.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "vpn/client.h"
#include "vpn/common.h"
#include "vpn/vpn.h"

namespace nrv::vpn {
namespace {

using openvpn::kClientDir;

bool is(const char* key, const char* v) { return nvram_match(key, v); }

// All LAN traffic towards the uplink is dropped; what the tunnel carries
// leaves through its own device.
void general_killswitch() {
  nrv_loginfo("openvpn", "General Killswitch for OpenVPN enabled from OpenVPN");
  const std::string wan = safe_get_wan_face();
  if (valid_ifname(wan)) daemons::replace_rule("", "FORWARD", {"-o", wan, "-j", "DROP"});
  if (is("sfe", "1")) {
    fw::run_hook(fw::kHooks.stop_sfe);
    fw::run_hook(fw::kHooks.start_sfe);
  }
  // Connections already open towards the uplink would go on past the rule.
  read_file("/proc/net/ip_conntrack_flush");
  read_file("/proc/sys/net/netfilter/nf_conntrack_flush");
}

// "credentials": the user name and the password, a line each. A value that
// is empty or holds a line break is refused (it would shift the lines).
bool write_credentials() {
  const std::string user = nvram_safe_get("openvpncl_user"), pass = nvram_safe_get("openvpncl_pass");
  for (auto [key, v] : {std::pair{"openvpncl_user", &user}, std::pair{"openvpncl_pass", &pass}}) {
    if (v->empty() || !safe_text(*v)) {
      refused(key);
      return false;
    }
  }
  return write_instance_file(kClientDir, "credentials", user + "\n" + pass + "\n", 0600) == 0;
}

}  // namespace
}  // namespace nrv::vpn

int start_openvpn() {
  using namespace nrv::vpn;
  // A client that runs is stopped first: two would fight over one device.
  stop_openvpn();
  if (!is("openvpncl_enable", "1")) return 0;
  load_modules(true);
  nrv_loginfo("openvpn", "OpenVPN daemon (Client) starting/restarting...");
  if (!nrv::daemons::own_dir("openvpn", kClientDir, 0700)) return -1;
  if (write_key_files(kClientDir, nrv::openvpn::kClientKeys) != 0) return -1;
  const bool pbr = policy_mode();
  const std::vector<nrv::PolicyRule> rules = pbr ? policy_rules() : std::vector<nrv::PolicyRule>{};
  if (pbr) apply_policy_routing(rules);
  if (is("wan_proto", "disabled"))
    nrv_loginfo("openvpn",
                "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but checking is necessary!");
  if (is("openvpncl_killswitch", "1") && !is("openvpncl_spbr", "1")) general_killswitch();
  const bool credentials = is("openvpncl_upauth", "1") && write_credentials();
  std::string conf;
  if (client_config(conf, credentials) != 0) return -1;
  // It may hold secrets: the scramble password, the admin's own lines.
  if (write_instance_file(kClientDir, "openvpn.conf", conf, 0600) != 0) return -1;
  if (write_instance_file(kClientDir, "route-up.sh", client_route_up(rules), 0700) != 0 ||
      write_instance_file(kClientDir, "route-down.sh", client_route_down(rules), 0700) != 0)
    return -1;
  if (pbr) {
    std::string ips;
    for (const nrv::PolicyRule& r : rules) ips += nrv::rule_text(r) + "\n";
    if (write_instance_file(kClientDir, "policy_ips", ips, 0600) != 0) return -1;
  }
  int rc = launch("openvpn", "openvpncl", "openvpn");
  if (is("openvpncl_wdog", "1") && f_exists("/usr/bin/controlovpnwdog.sh")) {
    const bool bridged = is("openvpncl_tuntap", "tap") && is("openvpncl_bridge", "1") && is("openvpncl_nat", "0");
    nrv::Argv{"/usr/bin/controlovpnwdog.sh", "1", bridged ? "1" : "0"}.start_logged();
  }
  return rc;
}
