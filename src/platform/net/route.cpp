// IPv4 routes in the main table.
#include <linux/rtnetlink.h>

#include <cerrno>

#include "platform/net/net.h"
#include "platform/net/net_internal.h"
#include "platform/net/route_ext.h"

using namespace nrv::net;

namespace {

struct Route {
  in_addr dst{};
  int prefix = 0;
  in_addr gateway{};  // INADDR_ANY: direct
  std::string dev;    // empty: any
  int metric = 0;
};

// Checks and parses the arguments. A null netmask makes a host route, a
// destination with host bits set is reduced to its network.
int parse_route(const char* op, const char* ifname, int metric, const char* dst, const char* gateway,
                const char* netmask, Route& r) {
  // An empty name counts as none, the same as null.
  if (ifname && *ifname) {
    if (!valid_ifname(ifname)) return fail(op, ifname, EINVAL);
    r.dev = ifname;
  }
  // change() casts the metric to unsigned, so a negative one has to stop here.
  if (metric < 0) return fail(op, dst ? dst : "(null)", EINVAL);
  r.metric = metric;
  if (!parse_ipv4(dst, r.dst)) return fail(op, dst ? dst : "(null)", EINVAL);
  in_addr mask = prefix_to_mask(32);
  if (netmask && !parse_ipv4(netmask, mask)) return fail(op, netmask, EINVAL);
  r.prefix = mask_to_prefix(mask);
  if (r.prefix < 0) return fail(op, netmask, EINVAL);
  r.dst.s_addr &= mask.s_addr;
  if (gateway && *gateway && !parse_ipv4(gateway, r.gateway)) return fail(op, gateway, EINVAL);
  return 0;
}

// Unlike route_spec_text this writes the metric even when it is 0. change() cuts the first 13
// characters off for its error text, so the verb has to stay three letters long.
std::string command(const char* verb, const Route& r) {
  std::string line = std::string("ip route ") + verb + " ";
  line += r.prefix == 0 ? std::string("default") : ipv4_text(r.dst) + "/" + std::to_string(r.prefix);
  if (r.gateway.s_addr != INADDR_ANY) line += " via " + ipv4_text(r.gateway);
  if (!r.dev.empty()) line += " dev " + r.dev;
  line += " metric " + std::to_string(r.metric);
  return line;
}

// An INADDR_ANY gateway leaves spec.gateway unset, which makes send_route choose link scope for
// the new route.
int change(bool add, const Route& r) {
  const char* op = add ? "route_add" : "route_del";
  nrv::RouteSpec spec;
  spec.dst = r.dst;
  spec.prefix = r.prefix;
  if (r.gateway.s_addr != INADDR_ANY) spec.gateway = r.gateway;
  spec.dev = r.dev;
  spec.metric = static_cast<uint32_t>(r.metric);
  // NLM_F_EXCL makes an add fail with EEXIST instead of touching a route that is already there.
  if (send_route(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_EXCL : 0, spec) < 0)
    return fail(op, errno == ENODEV && !r.dev.empty() ? r.dev : command(add ? "add" : "del", r).substr(13), errno);  // after "ip route add "
  return 0;
}

}  // namespace

int route_add(const char* ifname, int metric, const char* dst, const char* gateway, const char* netmask) {
  Route r;
  if (parse_route("route_add", ifname, metric, dst, gateway, netmask, r) < 0) return -1;
  // Recording comes after parsing, so bad arguments fail in record mode too.
  if (record(command("add", r))) return 0;
  return change(true, r);
}

int route_del(const char* ifname, int metric, const char* dst, const char* gateway, const char* netmask) {
  Route r;
  if (parse_route("route_del", ifname, metric, dst, gateway, netmask, r) < 0) return -1;
  if (record(command("del", r))) return 0;
  return change(false, r);
}
