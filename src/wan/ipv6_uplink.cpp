/*
 * Sets up IPv6 on the uplink and the LAN by running "ip" with addresses and numbers that are
 * parsed from nvram and printed again. ipv6_uplink_up takes one branch by "ipv6_typ" and restarts
 * the DHCPv6 server after it. The 6in4 branch and the broker update both use ipv6_tunnel_down and
 * ipv6_6in4_up, which rebuild the tunnel "ip6tun" from the settings each time. A refused setting
 * is logged by its key, and the step that needs it is skipped or falls back to a default.
 */
#include "wan/ipv6_uplink.h"

#include <netinet/in.h>

#include <string>

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/protocols.h"
#include "wan/uplink_services.h"
#include "wan/wan.h"

namespace nrv::wan {
namespace {

void refused(const char* key) { nrv_loginfo("wan", "%s refused: not a valid value", key); }

// An unset key gives "" silently, a malformed one gives "" and a log line, so callers need to test
// only for the empty string.
std::string ipv6_setting(const char* key) {
  if (auto a = parse_ipv6(nvram_safe_get(key))) return ipv6_text(*a);
  if (!nvram_empty(key)) refused(key);
  return "";
}

// Nothing is returned both for an unset key and for a refused one; only the second is logged, and
// the caller picks the default.
std::optional<long long> number_setting(const char* key, long long lo, long long hi) {
  auto n = parse_number(nvram_safe_get(key), lo, hi);
  if (!n && !nvram_empty(key)) refused(key);
  return n;
}

void accept_ra(const std::string& ifname) {
  if (ifname.empty()) return;
  // With 2 Linux accepts router advertisements even while it forwards IPv6; with 1 a forwarding
  // router would ignore them.
  writeprocsysnet(("ipv6/conf/" + ifname + "/accept_ra").c_str(), "2");
}

void default_route_via(const std::string& ifname) {
  // Lower metrics win, so a default route with a metric below 2048 takes precedence over this one.
  if (!ifname.empty()) eval_va("ip", "route", "add", "::/0", "dev", ifname, "metric", "2048");
}

// "ipv6_addr", else "ipv6_prefix" with its last group set to 1.
std::string lan_ipv6_address() {
  if (!nvram_empty("ipv6_addr")) return ipv6_setting("ipv6_addr");
  auto prefix = parse_ipv6(nvram_safe_get("ipv6_prefix"));
  if (!prefix) {
    if (!nvram_empty("ipv6_prefix")) refused("ipv6_prefix");
    return "";
  }
  // Only the last 16 bits change: 2001:db8:1:: becomes 2001:db8:1::1.
  prefix->s6_addr[14] = 0;
  prefix->s6_addr[15] = 1;
  return ipv6_text(*prefix);
}

void native(const std::string& ra_if, const std::string& lan) {
  accept_ra(ra_if);
  std::string addr = lan_ipv6_address();
  if (!addr.empty() && !lan.empty()) {
    // An unset, refused or zero length ends up as 64.
    long long len = number_setting("ipv6_pf_len", 0, 128).value_or(0);
    eval_va("ip", "-6", "addr", "add", addr + "/" + std::to_string(len == 0 ? 64 : len), "dev", lan);
  }
  default_route_via(ra_if);
}

// The broker's update address holds the account's credentials: it goes to
// curl in a 0600 config file, not on a command line, and the server's
// certificate is checked.
int broker_update_once(const std::string& url) {
  const std::string conf = "/tmp/.tunnel_update.curl";
  std::string text = "silent\nurl = \"" + url + "\"\noutput = \"" + rooted("/tmp/tunnelstat") + "\"\n";
  if (write_file(conf, text, 0600) < 0) return -1;
  int rc = eval_va("/usr/bin/curl", "-K", rooted(conf));
  remove_file(conf);
  return rc;
}

// The URL is later placed between double quotes in curl's config file, where a quote or backslash
// would change how the line is read.
bool valid_update_url(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) && safe_text(url, " \t\"\\");
}

}  // namespace

void ipv6_uplink_up(const std::string& proto, const std::string& wanface) {
  eval_va("ip", "-6", "addr", "flush", "scope", "global");
  const std::string typ = nvram_safe_get("ipv6_typ");
  const std::string lan = ifname_setting("lan_ifname");
  const std::string ra_if = proto == "disabled" ? lan : wanface;
  if (typ == "ipv6native") {
    native(ra_if, lan);
  } else if (typ == "ipv6pd") {
    accept_ra(wanface);
    uplink_restart("dhcp6c");
    default_route_via(ra_if);
  } else if (typ == "ipv6in4") {
    ipv6_tunnel_down(wanface.c_str());
    ipv6_6in4_up(wanface.c_str());
  }
  uplink_restart("dhcp6s");
}

void ipv6_tunnel_broker_update(const std::string& wanface) {
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_match("ipv6_typ", "ipv6in4")) return;
  const std::string url = nvram_safe_get("ipv6_tun_upd_url");
  if (valid_update_url(url)) {
    broker_update_once(url);
    // The presence of the output file, not curl's exit status, decides whether a second try is
    // made.
    if (!f_exists("/tmp/tunnelstat")) broker_update_once(url);
  } else if (!url.empty()) {
    refused("ipv6_tun_upd_url");
  }
  if (nvram_matchi("wshaper_enable", 1)) {
    ipv6_tunnel_down(wanface.c_str());
    ipv6_6in4_up(wanface.c_str());
  }
}

}  // namespace nrv::wan

using nrv::wan::ifname_setting;

// 6rd and 6to4 tunnels carry the caller's name, while the 6in4 tunnel is always "ip6tun" and
// ignores it. Only the first two also lose the LAN's global addresses.
void ipv6_tunnel_down(const char* name) {
  const std::string typ = nvram_safe_get("ipv6_typ");
  const bool sit = typ == "ipv6rd" || typ == "ipv6to4";
  if (sit && name && nrv::valid_ifname(name)) eval_va("ip", "tunnel", "del", name);
  if (typ == "ipv6in4") eval_va("ip", "tunnel", "del", "ip6tun");
  if (sit)
    if (std::string lan = ifname_setting("lan_ifname"); !lan.empty())
      eval_va("ip", "-6", "addr", "flush", "dev", lan, "scope", "global");
}

void ipv6_6in4_up(const char* name) {
  // The old tunnel goes before the settings are checked, so refused settings leave no tunnel
  // rather than a stale one.
  ipv6_tunnel_down(name);
  auto remote = nrv::parse_ipv4(nvram_safe_get("ipv6_tun_end_ipv4"));
  auto local = nrv::parse_ipv4(get_wan_ipaddr());
  auto client = nrv::parse_ipv6(nvram_safe_get("ipv6_tun_client_addr"));
  auto client_len = nrv::parse_number(nvram_safe_get("ipv6_tun_client_addr_pref"), 0, 128);
  if (!remote || !local || !client || !client_len) {
    nrv_loginfo("wan", "6in4 tunnel settings refused: not valid addresses");
    return;
  }
  long long wan_mtu = nrv::parse_number(nvram_default_get("wan_mtu", "1500"), 1280, 65535).value_or(1500);
  auto mtu = nrv::parse_number(nvram_safe_get("ipv6_mtu"), 1280, 65535);
  // An explicit "ipv6_mtu" is used unchanged. Otherwise the 20 bytes of the outer IPv4 header come
  // off the uplink's MTU: 1500 gives 1480.
  const std::string tun_mtu = std::to_string(mtu ? *mtu : wan_mtu - 20);
  eval_va("ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", nrv::ipv4_text(*local), "remote",
          nrv::ipv4_text(*remote));
  eval_va("ip", "link", "set", "ip6tun", "mtu", tun_mtu);
  eval_va("ip", "link", "set", "ip6tun", "up");
  eval_va("ip", "-6", "addr", "add", nrv::ipv6_text(*client) + "/" + std::to_string(*client_len), "dev", "ip6tun");
  auto prefix = nrv::parse_ipv6(nvram_safe_get("ipv6_prefix"));
  auto prefix_len = nrv::parse_number(nvram_safe_get("ipv6_pf_len"), 0, 128);
  std::string lan = ifname_setting("lan_ifname");
  // The LAN address is optional: without a valid prefix and length the tunnel still comes up for
  // the router itself.
  if (prefix && prefix_len && !lan.empty())
    eval_va("ip", "-6", "addr", "add", nrv::ipv6_text(*prefix) + "/" + std::to_string(*prefix_len), "dev", lan);
  eval_va("ip", "-6", "route", "add", "2000::/3", "dev", "ip6tun");
}
