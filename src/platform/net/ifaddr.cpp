/*
 * Looks up the addresses of one interface, as text or as an IPv4 address with its prefix. IPv4
 * queries resolve the name with find_link and take the first non-secondary entry from ipv4_addrs,
 * while IPv6 queries walk a getifaddrs list. getifaddr chooses between the two by family. A
 * refused name, a failed kernel query and a missing address give the same empty result, so callers
 * cannot tell them apart.
 */
#include "platform/net/ifaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/net/net_internal.h"
#include "text/validate.h"

namespace nrv {

std::optional<Cidr> interface_ipv4(std::string_view ifname) {
  if (!net::valid_ifname(ifname)) return std::nullopt;
  net::Link link;
  std::vector<net::Ipv4Addr> addrs;
  if (net::find_link(ifname, link) < 0 || net::ipv4_addrs(link.index, link.name, addrs) < 0) return std::nullopt;
  for (const auto& a : addrs)
    if (!a.secondary) return Cidr{a.local, a.prefix};
  return std::nullopt;
}

}  // namespace nrv

std::string get_ipfrominterface(std::string_view ifname) {
  auto c = nrv::interface_ipv4(ifname);
  return c ? nrv::cidr_text(*c) : "";
}

namespace {

// The first IPv6 address of the interface; with `global_only` no link-local
// or loopback one.
std::string first_ipv6(std::string_view ifname, bool global_only) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) < 0) return {};
  std::string out;
  for (ifaddrs* i = list; i && out.empty(); i = i->ifa_next) {
    // An entry may carry no address at all, so the null test has to come before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || ifname != i->ifa_name) continue;
    const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    if (global_only && (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&a->sin6_addr))) continue;
    out = nrv::ipv6_text(a->sin6_addr);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

std::string getifaddr(std::string_view ifname, int family) {
  if (!nrv::valid_ifname(ifname)) return {};
  if (family == AF_INET) {
    auto c = nrv::interface_ipv4(ifname);
    return c ? nrv::ipv4_text(c->addr) : "";
  }
  if (family != AF_INET6) return {};
  // An interface holding only fe80::1 yields nothing in the first pass, and the second then
  // returns it.
  std::string g = first_ipv6(ifname, true);
  return g.empty() ? first_ipv6(ifname, false) : g;
}

std::string getifaddr_global(std::string_view ifname) {
  return nrv::valid_ifname(ifname) ? first_ipv6(ifname, true) : "";
}

std::string get_ipv4_of(std::string_view name) { return getifaddr(name, AF_INET); }

std::string get_ipv4_peer_of(std::string_view name) {
  if (!nrv::net::valid_ifname(name)) return {};
  nrv::net::Link link;
  std::vector<nrv::net::Ipv4Addr> addrs;
  if (nrv::net::find_link(name, link) < 0 || nrv::net::ipv4_addrs(link.index, link.name, addrs) < 0) return {};
  for (const auto& a : addrs)
    if (!a.secondary) return nrv::ipv4_text(a.peer);
  return {};
}

std::string getifaddr_any(std::string_view ifname) { return getifaddr(ifname, AF_INET6); }

int get_single_ip(std::string_view address, int index) {
  auto a = nrv::parse_ipv4(address);
  if (!a || index < 0 || index > 3) return -1;
  return static_cast<int>((ntohl(a->s_addr) >> (8 * (3 - index))) & 0xff);
}
