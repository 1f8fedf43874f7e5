/*
 * Walks the kernel's interface address list and returns the first match as text, or an empty
 * string when the name is refused or nothing matches. A separate helper takes one octet out of a
 * dotted quad.
 */
#include "platform/ifaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/validate.h"

namespace {

// Global (non link-local) addresses first.
std::string first_address(std::string_view ifname, int family, bool global_only) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) < 0) return {};
  std::string out;
  for (ifaddrs* i = list; i && out.empty(); i = i->ifa_next) {
    // An interface without an address can be listed with a null ifa_addr, so that is tested before
    // the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != family || ifname != i->ifa_name) continue;
    char buf[INET6_ADDRSTRLEN];
    if (family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (global_only && IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) continue;
      if (inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf)) out = buf;
    } else {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) out = buf;
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

std::string getifaddr(std::string_view ifname, int family) {
  if (!nrv::valid_ifname(ifname)) return {};
  if (family == AF_INET6) {
    std::string g = first_address(ifname, family, true);
    // A link-local address is the fallback when the first pass finds nothing else.
    return g.empty() ? first_address(ifname, family, false) : g;
  }
  return first_address(ifname, family, false);
}

std::string getifaddr_any(std::string_view ifname) { return getifaddr(ifname, AF_INET6); }

int get_single_ip(std::string_view address, int index) {
  auto a = nrv::parse_ipv4(address);
  if (!a || index < 0 || index > 3) return -1;
  return static_cast<int>((ntohl(a->s_addr) >> (8 * (3 - index))) & 0xff);
}
