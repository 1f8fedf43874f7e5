// The route lists the DHCP clients leave in "/tmp/udhcpstaticroutes" and
// "/tmp/tvrouting" come from a DHCP server: they are read as data, never run.
// Accepted lines:
//   route add -net A netmask M [gw G] [dev D] [metric N]
//   route add -host A [gw G] [dev D] [metric N]
//   route add default gw G [dev D] [metric N]
//   ip route add|replace A[/N]|default [via G] [dev D] [metric N]
//   A/N G [A/N G ...]                (the client's "staticroutes" pairs)
// A "#" line is a comment. Router 0.0.0.0 in a pair means "on the link".
#include "lan/routes.h"
#include "text/text.h"

namespace nrv::lan {
namespace {

using Tokens = std::vector<std::string_view>;

std::optional<Cidr> destination(std::string_view v) {
  if (v == "default") return Cidr{in_addr{0}, 0};
  auto c = parse_cidr(v, 32);
  if (!c || network_of(c->addr, c->prefix).s_addr != c->addr.s_addr) return std::nullopt;
  return c;
}

// "via G", "gw G", "dev D", "metric N", "netmask M" after position `i`.
bool options(const Tokens& t, size_t i, RouteSpec& r, bool route_cmd) {
  for (; i < t.size(); i += 2) {
    if (i + 1 >= t.size()) return false;
    std::string_view k = t[i], v = t[i + 1];
    if (k == (route_cmd ? "gw" : "via")) {
      auto gw = parse_ipv4(v);
      if (!gw) return false;
      if (gw->s_addr != INADDR_ANY) r.gateway = *gw;
    } else if (k == "dev") {
      if (!valid_ifname(v)) return false;
      r.dev = std::string(v);
    } else if (k == "metric") {
      auto m = parse_number(v, 0, 0xffffffffLL);
      if (!m) return false;
      r.metric = static_cast<uint32_t>(*m);
    } else if (k == "netmask" && route_cmd) {
      auto p = parse_netmask(v);
      if (!p) return false;
      r.prefix = *p;
    } else {
      return false;
    }
  }
  return network_of(r.dst, r.prefix).s_addr == r.dst.s_addr;
}

bool route_command(const Tokens& t, RouteSpec& r) {
  if (t.size() < 3 || t[1] != "add") return false;
  size_t i = 2;
  if (t[i] == "default") {
    r.prefix = 0;
    ++i;
  } else {
    bool host = t[i] == "-host";
    if (!host && t[i] != "-net") return false;
    if (++i >= t.size()) return false;
    auto dst = parse_ipv4(t[i++]);
    if (!dst) return false;
    r.dst = *dst;
    r.prefix = 32;
  }
  return options(t, i, r, true);
}

bool ip_command(const Tokens& t, RouteSpec& r) {
  if (t.size() < 4 || t[1] != "route" || (t[2] != "add" && t[2] != "replace")) return false;
  auto dst = destination(t[3]);
  if (!dst) return false;
  r.dst = dst->addr;
  r.prefix = dst->prefix;
  return options(t, 4, r, false);
}

bool pairs(const Tokens& t, std::vector<RouteSpec>& out) {
  if (t.size() % 2) return false;
  std::vector<RouteSpec> found;
  for (size_t i = 0; i < t.size(); i += 2) {
    RouteSpec r;
    auto dst = destination(t[i]);
    auto gw = parse_ipv4(t[i + 1]);
    if (!dst || !gw || t[i].find('/') == std::string_view::npos) return false;
    r.dst = dst->addr;
    r.prefix = dst->prefix;
    if (gw->s_addr != INADDR_ANY) r.gateway = *gw;
    found.push_back(r);
  }
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

}  // namespace

std::vector<RouteSpec> parse_dhcp_routes(std::string_view text, std::vector<int>& bad) {
  std::vector<RouteSpec> out;
  int n = 0;
  for (auto line : split_fields(text, "\n")) {
    ++n;
    Tokens t = split_words(line);
    if (t.empty() || t[0].front() == '#') continue;
    RouteSpec r;
    bool ok = false;
    if (t[0] == "route" || t[0] == "/sbin/route") {
      if ((ok = route_command(t, r))) out.push_back(r);
    } else if (t[0] == "ip" || t[0] == "/sbin/ip" || t[0] == "/usr/sbin/ip") {
      if ((ok = ip_command(t, r))) out.push_back(r);
    } else {
      ok = pairs(t, out);
    }
    if (!ok) bad.push_back(n);
  }
  return out;
}

}  // namespace nrv::lan
