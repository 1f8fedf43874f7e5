// rtnetlink requests through libnl: every request opens its own socket, so it
// always speaks to the network namespace the process is in at that moment
// (a socket kept from before an unshare() would still reach the old one).
// Messages are built with libnl's core (messages and attributes), not its
// route objects (libnl-route): those cost about 65 KB of the static program
// for a link lookup and one route add, and their constructors run at every
// start, while the requests here stay as short as the objects would make them.
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/net/net_internal.h"

namespace nrv::net {
namespace {

struct Answer {
  int error = 0;  // errno from the kernel's NLMSG_ERROR, 0 when none
  const std::function<void(nlmsghdr*)>* each = nullptr;
};

int on_error(sockaddr_nl*, nlmsgerr* e, void* arg) {
  static_cast<Answer*>(arg)->error = -e->error;
  return NL_STOP;
}

int on_valid(nl_msg* msg, void* arg) {
  auto* a = static_cast<Answer*>(arg);
  if (a->each) (*a->each)(nlmsg_hdr(msg));
  return NL_OK;
}

// A connected NETLINK_ROUTE socket whose errors land in `answer`.
nl_sock* open_socket(Answer& answer) {
  nl_sock* sk = nl_socket_alloc();
  if (!sk) {
    errno = ENOMEM;
    return nullptr;
  }
  if (nl_connect(sk, NETLINK_ROUTE) < 0) {
    int e = errno ? errno : EIO;
    nl_socket_free(sk);
    errno = e;
    return nullptr;
  }
  nl_socket_enable_msg_peek(sk);
  nl_socket_modify_err_cb(sk, NL_CB_CUSTOM, on_error, &answer);
  nl_socket_modify_cb(sk, NL_CB_VALID, NL_CB_CUSTOM, on_valid, &answer);
  return sk;
}

// The errno of a failed exchange: the kernel's when it sent one.
int failure(const Answer& a) { return a.error ? a.error : (errno ? errno : EIO); }

}  // namespace

Request::Request(int type, int flags, const void* header, size_t header_len) {
  msg_ = nlmsg_alloc_simple(type, flags | NLM_F_REQUEST);
  if (msg_ && nlmsg_append(msg_, const_cast<void*>(header), header_len, NLMSG_ALIGNTO) < 0) overflow_ = true;
}

void Request::put(int type, const void* data, size_t len) {
  if (!ok() || nla_put(msg_, type, static_cast<int>(len), data) < 0) overflow_ = true;
}

nlattr* Request::begin(int type) {
  nlattr* nest = ok() ? nla_nest_start(msg_, type) : nullptr;
  if (!nest) overflow_ = true;
  return nest;
}

void Request::end(nlattr* nest) {
  if (ok() && nest) nla_nest_end(msg_, nest);
}

Request::~Request() {
  if (msg_) nlmsg_free(msg_);
}

int Request::send() {
  if (!ok()) {
    errno = ENOBUFS;
    return -1;
  }
  Answer answer;
  nl_sock* sk = open_socket(answer);
  if (!sk) return -1;
  errno = 0;
  int rc = nl_send_auto(sk, msg_);
  if (rc >= 0) rc = nl_wait_for_ack(sk);
  int err = rc < 0 || answer.error ? failure(answer) : 0;
  nl_socket_free(sk);
  errno = err;
  return err ? -1 : 0;
}

int Request::dump(const std::function<void(nlmsghdr*)>& each) {
  if (!ok()) {
    errno = ENOBUFS;
    return -1;
  }
  Answer answer;
  answer.each = &each;
  nl_sock* sk = open_socket(answer);
  if (!sk) return -1;
  nl_socket_disable_auto_ack(sk);
  errno = 0;
  int rc = nl_send_auto(sk, msg_);
  if (rc >= 0) rc = nl_recvmsgs_default(sk);
  int err = rc < 0 || answer.error ? failure(answer) : 0;
  if (rc == -NLE_DUMP_INTR) err = EAGAIN;  // the set changed while it was read
  nl_socket_free(sk);
  errno = err;
  return err ? -1 : 0;
}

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
  if (nlmsg_parse(h, sizeof(ifinfomsg), tb, IFLA_MAX, nullptr) < 0 || !tb[IFLA_IFNAME]) return false;
  auto* info = static_cast<ifinfomsg*>(nlmsg_data(h));
  link = Link{};
  link.index = info->ifi_index;
  link.flags = info->ifi_flags;
  link.name = nla_get_string(tb[IFLA_IFNAME]);
  if (tb[IFLA_MASTER]) link.master = static_cast<int>(nla_get_u32(tb[IFLA_MASTER]));
  if (tb[IFLA_LINKINFO]) {
    nlattr* li[IFLA_INFO_MAX + 1];
    if (nla_parse_nested(li, IFLA_INFO_MAX, tb[IFLA_LINKINFO], nullptr) == 0 && li[IFLA_INFO_KIND])
      link.kind = nla_get_string(li[IFLA_INFO_KIND]);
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
