/*
 * Reads and changes link flags, creates and deletes links, and finds or classifies interfaces. The
 * changes requested by name share one order: check the input, let record mode take the command and
 * stop, and only then talk to the kernel. Flags and queue length go through ifreq ioctls, while
 * creation and deletion are rtnetlink requests. delete_link is the common last step of link_delete
 * and br_del_bridge.
 */
#include "platform/net/link_ops.h"

#include <linux/if_link.h>
#include <net/if_arp.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/net.h"
#include "platform/net/net_internal.h"
#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "text/validate.h"

using namespace nrv::net;

int get_ifflags(std::string_view name) {
  ifreq ifr{};
  if (!valid_ifname(name) || ifreq_ioctl(SIOCGIFFLAGS, name, ifr) < 0) return -1;
  // ifr_flags is a signed short, so a set top bit would make the result negative; the mask turns
  // it into 0x8000 and keeps -1 for failure.
  return ifr.ifr_flags & 0xffff;
}

namespace {

int set_flag(const char* op, std::string_view name, short flag, const char* word, bool on) {
  if (!valid_ifname(name)) return fail(op, name, EINVAL);
  if (record("ip link set dev " + std::string(name) + " " + word + (on ? " on" : " off"))) return 0;
  ifreq ifr{};
  // SIOCSIFFLAGS replaces the whole flag word, so the current one is read first: 0x1043 with
  // IFF_PROMISC (0x100) added is written back as 0x1143.
  if (ifreq_ioctl(SIOCGIFFLAGS, name, ifr) < 0) return fail(op, name, errno);
  if (on)
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | flag);
  else
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~flag);
  if (ifreq_ioctl(SIOCSIFFLAGS, name, ifr) < 0) return fail(op, name, errno);
  return 0;
}

}  // namespace

int set_promisc(std::string_view name, bool on) { return set_flag("set_promisc", name, IFF_PROMISC, "promisc", on); }

int set_allmulti(std::string_view name, bool on) {
  return set_flag("set_allmulti", name, IFF_ALLMULTI, "allmulticast", on);
}

int get_txqueuelen(std::string_view name) {
  ifreq ifr{};
  if (!valid_ifname(name) || ifreq_ioctl(SIOCGIFTXQLEN, name, ifr) < 0) return -1;
  return ifr.ifr_qlen;
}

int link_delete(std::string_view name) {
  if (!valid_ifname(name)) return fail("link_delete", name, EINVAL);
  if (record("ip link del " + std::string(name))) return 0;
  Link link;
  if (find_link(name, link) < 0) return fail("link_delete", name, errno);
  return delete_link("link_delete", link);
}

int link_add(std::string_view name, std::string_view kind) {
  if (!valid_ifname(name) || !nrv::valid_word(kind)) return fail("link_add", name, EINVAL);
  if (record("ip link add " + std::string(name) + " type " + std::string(kind))) return 0;
  Link link;
  // An existing link of the same kind is left as it is and counts as success; one of another kind
  // fails with EEXIST.
  if (find_link(name, link) == 0) return link.kind == kind ? 0 : fail("link_add", name, EEXIST);
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  // With NLM_F_EXCL the kernel refuses a name that was taken after the lookup above, rather than
  // changing that link.
  Request req(RTM_NEWLINK, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof ifi);
  req.put_string(IFLA_IFNAME, std::string(name));
  nlattr* info = req.begin(IFLA_LINKINFO);
  req.put_string(IFLA_INFO_KIND, std::string(kind));
  req.end(info);
  if (req.send() < 0) return fail("link_add", name, errno);
  return 0;
}

namespace nrv::net {
// Deletes by index; the name serves only the log. There is no record-mode check here, so callers
// must call record first.
int delete_link(const char* op, const Link& link) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = link.index;
  Request req(RTM_DELLINK, NLM_F_ACK, &ifi, sizeof ifi);
  if (req.send() < 0) return fail(op, link.name, errno);
  return 0;
}
}  // namespace nrv::net

std::optional<std::string> find_ether_by_mac(std::string_view mac) {
  auto want = nrv::parse_mac(mac);
  if (!want) return std::nullopt;
  std::vector<Link> links;
  if (list_links(links) < 0) return std::nullopt;
  for (const auto& l : links) {
    ifreq ifr{};
    // sa_data holds an Ethernet MAC only when the family is ARPHRD_ETHER. A link that cannot be
    // read, perhaps because it has just gone, is skipped without ending the search.
    if (ifreq_ioctl(SIOCGIFHWADDR, l.name, ifr) < 0 || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) continue;
    if (std::equal(want->begin(), want->end(), reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data)))
      return l.name;
  }
  return std::nullopt;
}

bool isvlan(std::string_view name) {
  if (!nrv::valid_ifname(name)) return false;
  return f_exists(("/proc/net/vlan/" + std::string(name)).c_str());
}

namespace nrv {
bool net_control_available() {
  if (record_mode()) return true;
  // Opening the socket is the whole test, as the kernel demands a privilege for raw sockets;
  // nothing is sent on it.
  int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
}  // namespace nrv
