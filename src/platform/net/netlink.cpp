// The rtnetlink links: dumps retried when the set changes under them, one
// link by name or index, deleting a link.
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <cerrno>

#include "platform/net/net_internal.h"

namespace nrv::net {

int dump_retrying(int type, const void* header, size_t header_len, const std::function<void()>& reset,
                  const std::function<void(nlmsghdr*)>& each) {
  for (int attempt = 0;; ++attempt) {
    reset();
    Request req(type, NLM_F_DUMP, header, header_len);
    if (req.dump(each) == 0) return 0;
    if (errno != EAGAIN || attempt == 2) return -1;
  }
}

namespace {

// A link as an RTM_NEWLINK message describes it; false for other messages.
bool parse_link(nlmsghdr* h, Link& link) {
  if (h->nlmsg_type != RTM_NEWLINK) return false;
  nlattr* tb[IFLA_MAX + 1];
  if (!parse_attrs(h, sizeof(ifinfomsg), tb, IFLA_MAX) || !tb[IFLA_IFNAME]) return false;
  auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
  link = Link{};
  link.index = info->ifi_index;
  link.flags = info->ifi_flags;
  link.name = attr_string(tb[IFLA_IFNAME]);
  if (tb[IFLA_MASTER]) link.master = static_cast<int>(attr_u32(tb[IFLA_MASTER]));
  if (tb[IFLA_LINKINFO]) {
    nlattr* li[IFLA_INFO_MAX + 1];
    if (parse_nested(tb[IFLA_LINKINFO], li, IFLA_INFO_MAX) && li[IFLA_INFO_KIND])
      link.kind = attr_string(li[IFLA_INFO_KIND]);
  }
  return true;
}

// One link asked for by index or by name: a single answer, not a dump of all.
int get_link(int index, std::string_view name, Link& out) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = index;
  Request req(RTM_GETLINK, 0, &ifi, sizeof ifi);
  if (!name.empty()) req.put_string(IFLA_IFNAME, std::string(name));
  bool found = false;
  if (req.dump([&](nlmsghdr* h) { found = found || parse_link(h, out); }) < 0) {
    if (errno == ENODEV || errno == EINVAL) errno = ENODEV;
    return -1;
  }
  if (!found) {
    errno = ENODEV;
    return -1;
  }
  return 0;
}

}  // namespace

int list_links(std::vector<Link>& out) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  return dump_retrying(RTM_GETLINK, &ifi, sizeof ifi, [&out] { out.clear(); }, [&out](nlmsghdr* h) {
    Link link;
    if (parse_link(h, link)) out.push_back(std::move(link));
  });
}

int find_link(std::string_view name, Link& out) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    errno = ENODEV;
    return -1;
  }
  return get_link(0, name, out);
}

int find_link(int index, Link& out) {
  if (index <= 0) {
    errno = ENODEV;
    return -1;
  }
  return get_link(index, {}, out);
}

int delete_link(int index) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = index;
  Request req(RTM_DELLINK, NLM_F_ACK, &ifi, sizeof ifi);
  return req.send();
}

}  // namespace nrv::net
