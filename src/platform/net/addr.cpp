// ifconfig(): link flags and the IPv4 address of an interface or of an alias
// label ("br0:1").
//
// The address given replaces the one ifconfig set before (see
// set_label_addr); the label's other addresses (added by hand or by another
// program) and those of other labels are left alone. An alias
// has no flags of its own: bringing it down removes its addresses. Loopback
// addresses (127/8) get host scope, as the kernel gives them.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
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
    auto* m = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
    if (m->ifa_family != AF_INET || static_cast<int>(m->ifa_index) != index) return;
    nlattr* tb[IFA_MAX + 1];
    if (!parse_attrs(h, sizeof(ifaddrmsg), tb, IFA_MAX) || !tb[IFA_LOCAL]) return;
    Ipv4Addr a;
    a.label = tb[IFA_LABEL] ? attr_string(tb[IFA_LABEL]) : dev;
    a.prefix = m->ifa_prefixlen;
    a.scope = m->ifa_scope;
    a.secondary = (m->ifa_flags & IFA_F_SECONDARY) != 0;
    a.local.s_addr = attr_u32(tb[IFA_LOCAL]);
    a.peer.s_addr = tb[IFA_ADDRESS] ? attr_u32(tb[IFA_ADDRESS]) : a.local.s_addr;
    if (tb[IFA_BROADCAST]) {
      a.has_broadcast = true;
      a.broadcast.s_addr = attr_u32(tb[IFA_BROADCAST]);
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
  ifa.ifa_scope = a.scope;
  Request req(type, flags | NLM_F_ACK, &ifa, sizeof ifa);
  req.put_u32(IFA_LOCAL, a.local.s_addr);
  req.put_u32(IFA_ADDRESS, a.peer.s_addr);
  if (a.has_broadcast) req.put_u32(IFA_BROADCAST, a.broadcast.s_addr);
  req.put_string(IFA_LABEL, a.label);
  return req.send();
}

bool same(const Addr& x, const Addr& y) {
  return x.label == y.label && x.prefix == y.prefix && x.local.s_addr == y.local.s_addr && x.peer.s_addr == y.peer.s_addr &&
         x.scope == y.scope && x.has_broadcast == y.has_broadcast &&
         (!x.has_broadcast || x.broadcast.s_addr == y.broadcast.s_addr);
}

bool contains(const std::vector<Addr>& list, const Addr& a) {
  for (const auto& b : list)
    if (same(a, b)) return true;
  return false;
}

// Puts `want` in the place of the address the label has for it: the one
// with the same address when there is one (a replaced address goes to the
// end of the list), else the label's first. With `want` null, removes every
// address of the label.
int set_label_addr(int index, const std::string& label, const std::string& dev, const Addr* want) {
  std::vector<Addr> all, gone, others;
  if (ipv4_addrs(index, dev, all) < 0) return -1;
  const Addr* managed = nullptr;
  if (want) {
    for (const auto& a : all)
      if (!managed && a.label == label && a.local.s_addr == want->local.s_addr) managed = &a;
    for (const auto& a : all)
      if (!managed && a.label == label) managed = &a;
  }
  for (const auto& a : all) (((!want && a.label == label) || &a == managed) ? gone : others).push_back(a);
  if (managed && same(*managed, *want)) return 0;
  for (const auto& a : gone) {
    // A secondary may already have gone with its primary.
    if (change_addr(RTM_DELADDR, 0, index, a) < 0 && errno != EADDRNOTAVAIL) return -1;
  }
  if (want && change_addr(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, index, *want) < 0) return -1;
  if (gone.empty() || others.empty()) return 0;
  // Deleting a primary address takes the secondaries of its subnet with it,
  // whatever their label: put back those that went that way.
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
    want.scope = (ntohl(want.local.s_addr) >> 24) == IN_LOOPBACKNET ? RT_SCOPE_HOST : RT_SCOPE_UNIVERSE;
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
