#include "platform/ifaddr.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <netlink/attr.h>
#include <netlink/msg.h>

#include "platform/net_internal.h"

namespace nrv {

std::optional<Cidr> interface_ipv4(std::string_view ifname) {
  if (!net::valid_ifname(ifname)) return std::nullopt;
  net::Link link;
  if (net::find_link(ifname, link) < 0) return std::nullopt;
  std::optional<Cidr> found;
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  int rc = net::dump_retrying(RTM_GETADDR, &ifa, sizeof ifa, [&found] { found.reset(); }, [&](nlmsghdr* h) {
    if (found || h->nlmsg_type != RTM_NEWADDR) return;
    auto* m = static_cast<ifaddrmsg*>(nlmsg_data(h));
    if (m->ifa_family != AF_INET || static_cast<int>(m->ifa_index) != link.index) return;
    if (m->ifa_flags & IFA_F_SECONDARY) return;
    nlattr* tb[IFA_MAX + 1];
    if (nlmsg_parse(h, sizeof(ifaddrmsg), tb, IFA_MAX, nullptr) < 0 || !tb[IFA_LOCAL]) return;
    found = Cidr{in_addr{nla_get_u32(tb[IFA_LOCAL])}, m->ifa_prefixlen};
  });
  if (rc < 0) return std::nullopt;
  return found;
}

}  // namespace nrv

std::string get_ipfrominterface(std::string_view ifname) {
  auto c = nrv::interface_ipv4(ifname);
  return c ? nrv::cidr_text(*c) : "";
}
