// ifconfig(): link flags and the one IPv4 address of an interface or of an
// alias label ("br0:1").
//
// The address given replaces whatever IPv4 addresses carry the same label;
// addresses under other labels (aliases) are left alone. An alias has no
// flags of its own: bringing it down removes its addresses.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <netlink/attr.h>
#include <netlink/msg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/net/net.h"
#include "platform/net/net_internal.h"
#include "platform/sys/root.h"

using namespace nrv::net;

namespace nrv::net {

int ipv4_addrs(int index, const std::string& dev, std::vector<Ipv4Addr>& out) {
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  return dump_retrying(RTM_GETADDR, &ifa, sizeof ifa, [&out] { out.clear(); }, [&](nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR) return;
    auto* m = static_cast<ifaddrmsg*>(nlmsg_data(h));
    if (m->ifa_family != AF_INET || static_cast<int>(m->ifa_index) != index) return;
    nlattr* tb[IFA_MAX + 1];
    if (nlmsg_parse(h, sizeof(ifaddrmsg), tb, IFA_MAX, nullptr) < 0 || !tb[IFA_LOCAL]) return;
    Ipv4Addr a;
    a.label = tb[IFA_LABEL] ? nla_get_string(tb[IFA_LABEL]) : dev;
    a.prefix = m->ifa_prefixlen;
    a.secondary = (m->ifa_flags & IFA_F_SECONDARY) != 0;
    a.local.s_addr = nla_get_u32(tb[IFA_LOCAL]);
    a.peer.s_addr = tb[IFA_ADDRESS] ? nla_get_u32(tb[IFA_ADDRESS]) : a.local.s_addr;
    if (tb[IFA_BROADCAST]) {
      a.has_broadcast = true;
      a.broadcast.s_addr = nla_get_u32(tb[IFA_BROADCAST]);
    }
    out.push_back(a);
  });
}

}  // namespace nrv::net

namespace {

using Addr = Ipv4Addr;

int change_addr(int type, int flags, int index, const Addr& a) {
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  ifa.ifa_prefixlen = static_cast<unsigned char>(a.prefix);
  ifa.ifa_index = static_cast<unsigned>(index);
  ifa.ifa_scope = RT_SCOPE_UNIVERSE;
  Request req(type, flags | NLM_F_ACK, &ifa, sizeof ifa);
  req.put_u32(IFA_LOCAL, a.local.s_addr);
  req.put_u32(IFA_ADDRESS, a.peer.s_addr);
  if (a.has_broadcast) req.put_u32(IFA_BROADCAST, a.broadcast.s_addr);
  req.put_string(IFA_LABEL, a.label);
  return req.send();
}

bool same(const Addr& x, const Addr& y) {
  return x.label == y.label && x.prefix == y.prefix && x.local.s_addr == y.local.s_addr && x.peer.s_addr == y.peer.s_addr &&
         x.has_broadcast == y.has_broadcast && (!x.has_broadcast || x.broadcast.s_addr == y.broadcast.s_addr);
}

bool contains(const std::vector<Addr>& list, const Addr& a) {
  for (const auto& b : list)
    if (same(a, b)) return true;
  return false;
}

// Leaves exactly `want` (or nothing, when null) under `label`.
int set_label_addr(int index, const std::string& label, const std::string& dev, const Addr* want) {
  std::vector<Addr> all, mine, others;
  if (ipv4_addrs(index, dev, all) < 0) return -1;
  for (auto& a : all) (a.label == label ? mine : others).push_back(a);
  if (want && mine.size() == 1 && same(mine[0], *want)) return 0;
  for (const auto& a : mine) {
    // A secondary may already have gone with its primary.
    if (change_addr(RTM_DELADDR, 0, index, a) < 0 && errno != EADDRNOTAVAIL) return -1;
  }
  if (want && change_addr(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, index, *want) < 0) return -1;
  if (mine.empty() || others.empty()) return 0;
  // Deleting a primary address takes the secondaries of its subnet with it,
  // whatever their label: put back the aliases that went that way.
  std::vector<Addr> now;
  if (ipv4_addrs(index, dev, now) < 0) return -1;
  for (const auto& a : others) {
    if (!contains(now, a) && change_addr(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, index, a) < 0) return -1;
  }
  return 0;
}

// The mask the kernel picks for an address given without one.
in_addr classful_mask(in_addr a) {
  uint32_t h = ntohl(a.s_addr);
  int prefix = (h >> 31) == 0 ? 8 : (h >> 30) == 2 ? 16 : (h >> 29) == 6 ? 24 : 32;
  return prefix_to_mask(prefix);
}

std::string flags_command(const std::string& dev, int flags) {
  std::string line = "ip link set dev " + dev + ((flags & IFF_UP) ? " up" : " down");
  if (flags & IFF_ALLMULTI) line += " allmulticast on";
  if (flags & IFF_PROMISC) line += " promisc on";
  return line;
}

}  // namespace

int ifconfig(const char* name, int flags, const char* addr, const char* netmask) {
  if (!name) return fail("ifconfig", "(null)", EINVAL);
  const std::string label = name;
  const size_t colon = label.find(':');
  const bool alias = colon != std::string::npos;
  const std::string dev = label.substr(0, colon);
  if (!valid_ifname(dev) || label.size() >= IFNAMSIZ ||
      (alias && !valid_ifname(std::string_view(label).substr(colon + 1))))
    return fail("ifconfig", label, EINVAL);

  const bool remove_alias = alias && !(flags & IFF_UP);
  Addr want;
  want.label = label;
  if (addr && !remove_alias) {
    in_addr mask;
    if (!parse_ipv4(addr, want.local)) return fail("ifconfig", addr, EINVAL);
    if (netmask && !parse_ipv4(netmask, mask)) return fail("ifconfig", netmask, EINVAL);
    if (!netmask) mask = classful_mask(want.local);
    want.prefix = mask_to_prefix(mask);
    if (want.prefix < 0) return fail("ifconfig", netmask, EINVAL);
    want.peer = want.local;
    if (want.prefix < 31) {
      want.has_broadcast = true;
      want.broadcast.s_addr = want.local.s_addr | ~mask.s_addr;
    }
  }
  // "0.0.0.0", as with ifconfig(8), takes the addresses away.
  const bool clear_addr = addr && !remove_alias && want.local.s_addr == INADDR_ANY;
  const bool set_addr = addr && !remove_alias && !clear_addr;
  const bool flush = remove_alias || clear_addr;

  if (nrv::record_mode()) {
    if (!alias) record(flags_command(dev, flags));
    if (flush || set_addr) record("ip -4 addr flush dev " + dev + " label " + label);
    if (set_addr) {
      std::string line = "ip addr add " + ipv4_text(want.local) + "/" + std::to_string(want.prefix);
      if (want.has_broadcast) line += " broadcast " + ipv4_text(want.broadcast);
      line += " dev " + dev;
      if (alias) line += " label " + label;
      record(line);
    }
    return 0;
  }

  Link link;
  if (find_link(dev, link) < 0) return fail("ifconfig", label, errno);
  if (!alias) {
    ifreq ifr{};
    ifr.ifr_flags = static_cast<short>(flags);
    if (ifreq_ioctl(SIOCSIFFLAGS, dev, ifr) < 0) return fail("ifconfig", label, errno);
  }
  if ((flush || set_addr) && set_label_addr(link.index, label, dev, set_addr ? &want : nullptr) < 0)
    return fail("ifconfig", label, errno);
  return 0;
}
