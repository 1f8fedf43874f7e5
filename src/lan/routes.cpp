// set_routes: the default route from "lan_gateway" and the uplink's gateway,
// the "static_route" entries, the policy rules and the DHCP route lists.
//
// Everything goes to the kernel through the platform; no value ever reaches
// a shell. A default route is replaced in one step, never deleted first, so
// the router does not lose it when the new one is refused.
#include "lan/routes.h"

#include <linux/rtnetlink.h>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/validate.h"

namespace nrv::lan {
namespace {

constexpr std::string_view kRouteSeps = "><:,";

std::nullopt_t reject(std::string& why, const char* text) {
  why = text;
  return std::nullopt;
}

struct Fields {
  std::string_view entry;
  std::string_view operator[](int i) const { return entry_field(entry, i, kRouteSeps); }
};

}  // namespace

std::optional<StaticRoute> parse_static_route(std::string_view entry, std::string& why) {
  Fields f{entry};
  for (int i = 0; i <= 4; ++i) {
    if (f[i].empty()) {
      return reject(why, "missing fields");
    }
  }
  StaticRoute out;
  RouteSpec& r = out.spec;
  auto dst = parse_ipv4(f[0]);
  if (!dst) return reject(why, "bad destination");
  auto prefix = parse_netmask(f[1]);
  if (!prefix) return reject(why, "bad netmask");
  if (network_of(*dst, *prefix).s_addr != dst->s_addr) return reject(why, "destination has host bits set");
  r.dst = *dst;
  r.prefix = *prefix;
  if (f[2] != "0.0.0.0") {
    auto gw = parse_ipv4(f[2]);
    if (!gw) return reject(why, "bad gateway");
    r.gateway = *gw;
  }
  auto metric = parse_number(f[3], 0, 0xffffffffLL);
  if (!metric) return reject(why, "bad metric");
  r.metric = static_cast<uint32_t>(*metric);
  if (f[4] != "any") {
    if (!valid_ifname(f[4])) return reject(why, "bad interface");
    r.dev = std::string(f[4]);
  }
  unsigned long long flags = 0;
  if (!f[6].empty()) {
    auto v = parse_hex(f[6], 0xffffffffULL);
    if (!v) return reject(why, "bad flags");
    flags = *v;
  }
  if ((flags & 0x1) && !f[7].empty()) {
    auto src = parse_ipv4(f[7]);
    if (!src) return reject(why, "bad source");
    r.src = *src;
  }
  if ((flags & 0x2) && !f[8].empty()) {
    auto scope = parse_route_scope(f[8]);
    if (!scope) return reject(why, "bad scope");
    r.scope = *scope;
  }
  if ((flags & 0x4) && !f[9].empty()) {
    auto table = parse_route_table(f[9]);
    if (!table) return reject(why, "bad table");
    // "local" is looked up before every policy rule and "default" is the
    // kernel's own fallback: a route there overrides the router's rules.
    if (*table == RT_TABLE_LOCAL || *table == RT_TABLE_DEFAULT) return reject(why, "table local or default");
    r.table = *table;
  }
  if ((flags & 0x8) && !f[10].empty()) {
    auto mtu = parse_number(f[10], 68, 65535);
    if (!mtu) return reject(why, "bad mtu");
    r.mtu = static_cast<uint32_t>(*mtu);
  }
  if ((flags & 0x10) && !f[11].empty()) {
    auto mss = parse_number(f[11], 1, 65535);
    if (!mss) return reject(why, "bad advmss");
    r.advmss = static_cast<uint32_t>(*mss);
  }
  if (r.dst.s_addr == INADDR_ANY) {
    if (!r.gateway) return reject(why, "default route without a gateway");
    out.replaces_default = !(flags & 0x4);
  }
  return out;
}

}  // namespace nrv::lan

namespace {

using nrv::RouteSpec;

// The gateway in `key`: none when unset, empty, "0.0.0.0" or malformed
// (logged); an empty value must not cost the router its default route.
std::optional<in_addr> gateway_setting(const char* key) {
  std::string_view v = nvram_safe_get(key);
  if (v.empty() || v == "0.0.0.0") return std::nullopt;
  auto gw = nrv::parse_ipv4(v);
  if (!gw) nrv_loginfo("set_routes", "%s: ignored invalid gateway \"%.*s\"", key, static_cast<int>(v.size()), v.data());
  return gw;
}

void replace_default(in_addr gw) {
  nrv_debug(0, "ip route replace default via %s\n", nrv::ipv4_text(gw).c_str());
  nrv::default_route_replace(gw);
}

// Adds a route; one that is already there (a second run) is fine.
void add_route(const RouteSpec& r) {
  nrv_debug(0, "ip route add %s\n", nrv::route_spec_text(r).c_str());
  nrv::route_spec_add(r);
}

void static_routes() {
  for (auto entry : nrv::words(nvram_safe_get("static_route"))) {
    std::string why;
    auto sr = nrv::lan::parse_static_route(entry, why);
    if (!sr) {
      nrv_loginfo("set_routes", "static_route: skipped \"%.*s\": %s", static_cast<int>(entry.size()), entry.data(),
                  why.c_str());
      continue;
    }
    if (sr->replaces_default) replace_default(*sr->spec.gateway);
    add_route(sr->spec);
  }
}

// The interface a DHCP client's lease came on: the IPTV client's VLAN for
// its list, else the uplink's DHCP interface (the carrier's port under a PPP
// protocol, whose face is the PPP link).
std::string lease_interface(std::string_view path) {
  std::string dev = path == "/tmp/tvrouting"                      ? nvram_safe_get("tvnicfrom")
                    : wan_is_ppp(nvram_safe_get("wan_proto")) ? nvram_safe_get("wan_ifname")
                                                                  : safe_get_wan_face();
  return nrv::valid_ifname(dev) ? dev : "";
}

void dhcp_routes(const char* path) {
  auto text = nrv::read_file(path);
  if (!text) return;
  std::vector<int> bad;
  const std::string dev = lease_interface(path);
  for (auto r : nrv::lan::parse_dhcp_routes(*text, bad)) {
    // A route "on the link" (router 0.0.0.0) is on the lease's interface.
    if (!r.gateway && r.dev.empty()) {
      if (dev.empty()) {
        nrv_loginfo("set_routes", "%s: skipped %s: no interface for a route on the link", path,
                    nrv::route_spec_text(r).c_str());
        continue;
      }
      r.dev = dev;
    }
    add_route(r);
  }
  for (int line : bad) nrv_loginfo("set_routes", "%s: skipped line %d: not a route", path, line);
}

// The entries of `old` whose rule is not also in `now`: a rule that stays is
// left in the kernel rather than deleted and added again.
std::string stale_rules(std::string_view old, std::string_view now) {
  std::vector<nrv::PolicyRule> keep;
  for (auto entry : nrv::words(now)) {
    std::string why;
    if (auto r = nrv::lan::parse_policy_rule(entry, why)) keep.push_back(*r);
  }
  std::string out;
  for (auto entry : nrv::words(old)) {
    std::string why;
    auto r = nrv::lan::parse_policy_rule(entry, why);
    bool kept = false;
    for (const auto& k : keep) kept = kept || (r && nrv::same_rule(*r, k) && nrv::same_rule(k, *r));
    if (!kept) nrv::append_word(out, entry);
  }
  return out;
}

}  // namespace

void add_dhcp_routes(const char* path) { dhcp_routes(path); }

int start_set_routes() {
  if (auto gw = gateway_setting("lan_gateway")) replace_default(*gw);

  std::string proto = nvram_safe_get("wan_proto");
  const char* key = proto == "pptp" ? "pptp_get_ip" : proto == "l2tp" ? "l2tp_get_ip" : "wan_gateway";
  if (proto != "disabled")
    if (auto gw = gateway_setting(key)) replace_default(*gw);

  static_routes();

  const std::string pbr = nvram_safe_get("pbr_rule");
  if (auto old = nrv::read_file("/tmp/pbr_old")) {
    std::string stale = stale_rules(*old, pbr);
    if (!stale.empty()) apply_policy_rules("del", stale);
    nrv::remove_file("/tmp/pbr_old");
  }
  apply_policy_rules("add", pbr);

  add_dhcp_routes("/tmp/tvrouting");
  add_dhcp_routes("/tmp/udhcpstaticroutes");
  return 0;
}
