// IPv4 routes in the main table: the text arguments of route_add/route_del,
// sent through the same request as every other route (route_change()).
#include <cerrno>

#include "platform/net.h"
#include "platform/net_internal.h"
#include "platform/route_ext.h"

using namespace nrv::net;

namespace {

// Checks and parses the arguments. A null netmask makes a host route, a
// destination with host bits set is reduced to its network, a "0.0.0.0"
// gateway makes a direct route.
int parse_route(const char* op, const char* ifname, int metric, const char* dst, const char* gateway,
                const char* netmask, nrv::RouteSpec& r) {
  if (ifname && *ifname) {
    if (!valid_ifname(ifname)) return fail(op, ifname, EINVAL);
    r.dev = ifname;
  }
  if (metric < 0) return fail(op, dst ? dst : "(null)", EINVAL);
  r.metric = static_cast<uint32_t>(metric);
  if (!parse_ipv4(dst, r.dst)) return fail(op, dst ? dst : "(null)", EINVAL);
  in_addr mask = prefix_to_mask(32);
  if (netmask && !parse_ipv4(netmask, mask)) return fail(op, netmask, EINVAL);
  r.prefix = mask_to_prefix(mask);
  if (r.prefix < 0) return fail(op, netmask, EINVAL);
  r.dst.s_addr &= mask.s_addr;
  if (gateway && *gateway) {
    in_addr gw{};
    if (!parse_ipv4(gateway, gw)) return fail(op, gateway, EINVAL);
    if (gw.s_addr != INADDR_ANY) r.gateway = gw;
  }
  return 0;
}

// "dst [via gw] [dev d] metric n": these routes always name their metric,
// and the metric is the last word route_spec_text() gives for them.
std::string route_text(const nrv::RouteSpec& r) {
  std::string text = nrv::route_spec_text(r);
  if (r.metric == 0) text += " metric 0";
  return text;
}

int change(RouteChange how, const char* ifname, int metric, const char* dst, const char* gateway,
           const char* netmask) {
  const bool add = how == RouteChange::add;
  const char* op = add ? "route_add" : "route_del";
  nrv::RouteSpec r;
  if (parse_route(op, ifname, metric, dst, gateway, netmask, r) < 0) return -1;
  // Failures are logged as "route_add 10.0.0.0/8 ... metric 0: <reason>".
  const std::string what = route_text(r);
  if (record(std::string("ip route ") + (add ? "add " : "del ") + what)) return 0;
  return route_change(how, r, op, what);
}

}  // namespace

int route_add(const char* ifname, int metric, const char* dst, const char* gateway, const char* netmask) {
  return change(RouteChange::add, ifname, metric, dst, gateway, netmask);
}

int route_del(const char* ifname, int metric, const char* dst, const char* gateway, const char* netmask) {
  return change(RouteChange::del, ifname, metric, dst, gateway, netmask);
}
