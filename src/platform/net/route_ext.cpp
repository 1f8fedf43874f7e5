// Routes with table, source, scope and metrics (RTA_METRICS) over rtnetlink.
#include "platform/net/route_ext.h"

#include <linux/rtnetlink.h>

#include <cerrno>
#include <vector>

#include "platform/net/net_internal.h"
#include "text/validate.h"

using namespace nrv::net;

namespace nrv::net {

// Sends one route request and waits for its acknowledgement. It logs nothing itself: callers read
// errno to tell a harmless answer (EEXIST, ESRCH) from a failure.
int send_route(int type, int flags, const RouteSpec& r) {
  int oif = 0;
  if (!r.dev.empty()) {
    Link link;
    // The kernel wants an interface index, so the name is looked up for each request and a failed
    // lookup ends the call before anything is sent.
    if (find_link(r.dev, link) < 0) return -1;
    oif = link.index;
  }
  rtmsg rtm{};
  rtm.rtm_family = AF_INET;
  rtm.rtm_dst_len = static_cast<unsigned char>(r.prefix);
  // The header field has only 8 bits. Table 254 fits, but 1000 would be cut to 232, so it goes as
  // "unspecified" and RTA_TABLE below carries the real number.
  rtm.rtm_table = static_cast<unsigned char>(r.table < 256 ? r.table : unsigned{RT_TABLE_UNSPEC});
  if (type == RTM_NEWROUTE) {
    const bool unicast = r.type == RouteType::unicast;
    rtm.rtm_protocol = RTPROT_BOOT;
    // A route that only refuses (prohibit, blackhole...) has no link to be on.
    rtm.rtm_scope = r.scope ? *r.scope
                            : static_cast<unsigned char>(r.gateway || !unicast ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
    rtm.rtm_type = static_cast<unsigned char>(r.type);
  } else {
    // Protocol, type 0 and scope "nowhere" match any route of this shape.
    rtm.rtm_scope = RT_SCOPE_NOWHERE;
  }
  Request req(type, NLM_F_ACK | flags, &rtm, sizeof rtm);
  req.put_u32(RTA_TABLE, r.table);
  if (r.prefix > 0) req.put_u32(RTA_DST, r.dst.s_addr);
  if (r.gateway) req.put_u32(RTA_GATEWAY, r.gateway->s_addr);
  // Index 0 means no device was named; the attribute is left out and the kernel chooses by the
  // gateway, or on a delete matches any device.
  if (oif) req.put_u32(RTA_OIF, static_cast<uint32_t>(oif));
  if (r.src) req.put_u32(RTA_PREFSRC, r.src->s_addr);
  req.put_u32(RTA_PRIORITY, r.metric);
  // MTU and MSS are nested inside one RTA_METRICS attribute, which is opened only when at least
  // one of them is set.
  if (r.mtu || r.advmss) {
    nlattr* metrics = req.begin(RTA_METRICS);
    if (r.mtu) req.put_u32(RTAX_MTU, r.mtu);
    if (r.advmss) req.put_u32(RTAX_ADVMSS, r.advmss);
    req.end(metrics);
  }
  return req.send();
}

}  // namespace nrv::net

namespace nrv {
namespace {

int install(const RouteSpec& r, bool replace) {
  const char* op = replace ? "route_replace" : "route_add";
  const std::string what = route_spec_text(r);
  if (r.prefix < 0 || r.prefix > 32 || (r.dst.s_addr & ~prefix_to_mask(r.prefix).s_addr) != 0)
    return fail(op, what, EINVAL);
  if (!r.dev.empty() && !valid_ifname(r.dev)) return fail(op, r.dev, EINVAL);
  if (record(std::string("ip route ") + (replace ? "replace " : "add ") + what)) return 0;
  // Both may create the route; they differ when one is already there, where REPLACE swaps it and
  // EXCL fails with EEXIST.
  int flags = NLM_F_CREATE | (replace ? NLM_F_REPLACE : NLM_F_EXCL);
  if (send_route(RTM_NEWROUTE, flags, r) < 0) {
    if (errno == ENODEV && !r.dev.empty()) return fail(op, r.dev, errno);
    if (!replace && errno == EEXIST) return -1;  // already there: the caller decides
    return fail(op, what, errno);
  }
  return 0;
}

// The words end in a space because route_spec_text puts the destination right behind them; unicast
// adds nothing.
const char* type_word(RouteType t) {
  switch (t) {
    case RouteType::blackhole: return "blackhole ";
    case RouteType::unreachable: return "unreachable ";
    case RouteType::prohibit: return "prohibit ";
    default: return "";
  }
}

// What the kernel reports of an IPv4 route in RTM_NEWROUTE `h`; false for
// another family or a message that does not parse.
bool parse_route(nlmsghdr* h, RouteSpec& r, unsigned char& kernel_type) {
  // The type goes out separately in kernel_type, since the kernel has more route types than
  // RouteType can name. r.type keeps its default.
  auto* m = static_cast<rtmsg*>(NLMSG_DATA(h));
  nlattr* tb[RTA_MAX + 1];
  if (m->rtm_family != AF_INET || !parse_attrs(h, sizeof(rtmsg), tb, RTA_MAX)) return false;
  kernel_type = m->rtm_type;
  // The attribute wins over the header, whose 8 bits cannot hold a table number above 255.
  r.table = tb[RTA_TABLE] ? attr_u32(tb[RTA_TABLE]) : m->rtm_table;
  r.prefix = m->rtm_dst_len;
  if (tb[RTA_DST]) r.dst.s_addr = attr_u32(tb[RTA_DST]);
  if (tb[RTA_PRIORITY]) r.metric = attr_u32(tb[RTA_PRIORITY]);
  if (tb[RTA_GATEWAY]) r.gateway = in_addr{attr_u32(tb[RTA_GATEWAY])};
  if (tb[RTA_PREFSRC]) r.src = in_addr{attr_u32(tb[RTA_PREFSRC])};
  r.scope = m->rtm_scope;
  // The route is still reported when its link cannot be found; dev then stays empty.
  if (tb[RTA_OIF]) {
    Link link;
    if (find_link(static_cast<int>(attr_u32(tb[RTA_OIF])), link) == 0) r.dev = link.name;
  }
  return true;
}

}  // namespace

std::string route_spec_text(const RouteSpec& r) {
  std::string s = type_word(r.type);
  s += r.prefix == 0 ? std::string("default") : ipv4_text(r.dst) + "/" + std::to_string(r.prefix);
  if (r.gateway) s += " via " + ipv4_text(*r.gateway);
  if (!r.dev.empty()) s += " dev " + r.dev;
  if (r.metric) s += " metric " + std::to_string(r.metric);
  if (r.src) s += " src " + ipv4_text(*r.src);
  if (r.scope) s += " scope " + std::to_string(*r.scope);
  if (r.table != 254) s += " table " + std::to_string(r.table);
  if (r.mtu) s += " mtu " + std::to_string(r.mtu);
  if (r.advmss) s += " advmss " + std::to_string(r.advmss);
  return s;
}

int route_spec_add(const RouteSpec& r) { return install(r, false); }
int route_spec_replace(const RouteSpec& r) { return install(r, true); }

int route_copy_table(uint32_t from, uint32_t to) {
  if (record("ip route copy table " + std::to_string(from) + " to " + std::to_string(to))) return 0;
  std::vector<RouteSpec> found;
  rtmsg rtm{};
  rtm.rtm_family = AF_INET;
  // The routes are gathered first and sent only after the dump has ended. The first callback
  // empties the list so that a dump begun again does not leave entries twice.
  int rc = dump_retrying(RTM_GETROUTE, &rtm, sizeof rtm, [&found] { found.clear(); }, [&](nlmsghdr* h) {
    RouteSpec r;
    unsigned char type = 0;
    // The dump can hold routes of other tables, so the table is compared here for each message.
    if (h->nlmsg_type != RTM_NEWROUTE || !parse_route(h, r, type) || r.table != from || type != RTN_UNICAST) return;
    // The uplink's default and the tunnel's two halves of it stay behind.
    if (r.prefix == 0 || (r.prefix == 1 && (r.dst.s_addr == 0 || r.dst.s_addr == htonl(0x80000000u)))) return;
    found.push_back(r);
  });
  if (rc < 0) return fail("route_copy", std::to_string(from), errno);
  for (RouteSpec& r : found) {
    // Only the table changes; gateway, source, scope, device and metric go over as read. A failure
    // is logged and remembered in rc, and the loop goes on with the next route.
    r.table = to;
    if (send_route(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, r) < 0 && errno != EEXIST)
      rc = fail("route_copy", route_spec_text(r), errno);
  }
  return rc;
}

int route_flush_table(uint32_t table) {
  const std::string name = std::to_string(table);
  if (record("ip route flush table " + name)) return 0;
  std::vector<RouteSpec> found;
  rtmsg rtm{};
  rtm.rtm_family = AF_INET;
  int rc = dump_retrying(RTM_GETROUTE, &rtm, sizeof rtm, [&found] { found.clear(); }, [&](nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    auto* m = static_cast<rtmsg*>(NLMSG_DATA(h));
    nlattr* tb[RTA_MAX + 1];
    if (m->rtm_family != AF_INET || !parse_attrs(h, sizeof(rtmsg), tb, RTA_MAX)) return;
    if ((tb[RTA_TABLE] ? attr_u32(tb[RTA_TABLE]) : m->rtm_table) != table) return;
    // Only what identifies the route is filled in: table, destination and metric.
    RouteSpec r;
    r.table = table;
    r.prefix = m->rtm_dst_len;
    if (tb[RTA_DST]) r.dst.s_addr = attr_u32(tb[RTA_DST]);
    if (tb[RTA_PRIORITY]) r.metric = attr_u32(tb[RTA_PRIORITY]);
    found.push_back(r);
  });
  if (rc < 0) return fail("route_flush", name, errno);
  // Whatever its type or device: a delete without them matches any.
  for (const RouteSpec& r : found)
    if (send_route(RTM_DELROUTE, 0, r) < 0 && errno != ESRCH) rc = fail("route_flush", route_spec_text(r), errno);
  return rc;
}

// Device and metric stay at their defaults, so a default route with another metric is not
// replaced.
int default_route_replace(in_addr gateway) {
  RouteSpec r;
  r.gateway = gateway;
  return install(r, true);
}

}  // namespace nrv

namespace nrv {

int delete_default_routes(std::string_view dev) {
  if (!valid_ifname(dev)) return fail("delete_default_routes", dev, EINVAL);
  if (record("ip route flush exact 0.0.0.0/0 table main dev " + std::string(dev))) return 0;
  // The defaults of RouteSpec already say prefix 0 in table 254. In a delete the kernel takes
  // metric 0 as any metric.
  RouteSpec r;
  r.dev = dev;
  // Each request removes one route, so the loop repeats until ESRCH says nothing matches. With two
  // default routes on dev, the third request gets ESRCH and n is 2.
  for (int n = 0; n < 32; ++n) {
    if (send_route(RTM_DELROUTE, 0, r) == 0) continue;
    if (errno == ESRCH) return n;  // none left
    return fail("delete_default_routes", dev, errno);
  }
  return 32;
}

}  // namespace nrv
