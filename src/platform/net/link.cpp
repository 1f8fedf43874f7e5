// Link queries and link settings: existence, name lists, MAC address, MTU,
// transmit queue length, bridge membership.
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/net/net.h"
#include "platform/net/net_internal.h"
#include "text/text.h"

using namespace nrv::net;

namespace {

std::string str(std::string_view s) { return std::string(s); }

// Names come in the order list_links returns them. An empty prefix matches every link, and a
// failed dump gives the same empty string as no match.
std::string join_names(std::string_view prefix) {
  std::vector<Link> links;
  std::string out;
  if (list_links(links) < 0) return out;
  for (const auto& l : links) {
    if (!nrv::starts_with(l.name, prefix)) continue;
    if (!out.empty()) out.push_back(' ');
    out += l.name;
  }
  return out;
}

// Checks the name and that the interface exists; logs and returns -1 if not.
int existing(const char* op, std::string_view name, Link& link) {
  if (!valid_ifname(name)) return fail(op, name, EINVAL);
  if (find_link(name, link) < 0) return fail(op, name, errno);
  return 0;
}

}  // namespace

bool ifexists(std::string_view name) {
  Link link;
  return valid_ifname(name) && find_link(name, link) == 0;
}

std::string getIfList(std::string_view prefix) { return join_names(prefix); }

int getifcount(const char* prefix) {
  int n = 0;
  // Counts by splitting the joined list at blanks, so a null prefix counts every interface and a
  // failed dump counts as 0.
  for (auto w : nrv::split_words(getIfList(prefix ? prefix : ""))) {
    (void)w;
    ++n;
  }
  return n;
}

std::string getIfLists() { return join_names(""); }

std::string get_hwaddr(std::string_view name) {
  ifreq ifr{};
  if (!valid_ifname(name) || ifreq_ioctl(SIOCGIFHWADDR, name, ifr) < 0) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
  // Six pairs of digits, five colons and the terminating NUL make 18 bytes.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return buf;
}

int set_hwaddr(std::string_view name, std::string_view mac) {
  unsigned char addr[6];
  if (!valid_ifname(name)) return fail("set_hwaddr", name, EINVAL);
  if (!parse_mac(mac, addr)) return fail("set_hwaddr", mac, EINVAL);
  // The address is written out again from its parsed bytes, so "AA:BB:CC:DD:EE:FF" is recorded in
  // lower case.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2], addr[3], addr[4],
                addr[5]);
  // Recording comes after the input checks but before the lookup: bad input is refused in record
  // mode too, while the interface itself need not exist.
  if (record("ip link set dev " + str(name) + " address " + text)) return 0;
  Link link;
  // existing has already logged the reason and set errno, so a second fail here would only log it
  // twice.
  if (existing("set_hwaddr", name, link) < 0) return -1;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = link.index;
  Request req(RTM_NEWLINK, NLM_F_ACK, &ifi, sizeof ifi);
  req.put(IFLA_ADDRESS, addr, sizeof addr);
  if (req.send() < 0) return fail("set_hwaddr", name, errno);
  return 0;
}

int getMTU(std::string_view name) {
  ifreq ifr{};
  if (!valid_ifname(name) || ifreq_ioctl(SIOCGIFMTU, name, ifr) < 0) return -1;
  return ifr.ifr_mtu;
}

int set_mtu(std::string_view name, int mtu) {
  // Zero is refused here, unlike in set_txqueuelen; an upper limit is left to the kernel, whose
  // error is passed on through fail.
  if (!valid_ifname(name) || mtu <= 0) return fail("set_mtu", name, EINVAL);
  if (record("ip link set dev " + str(name) + " mtu " + std::to_string(mtu))) return 0;
  ifreq ifr{};
  ifr.ifr_mtu = mtu;
  if (ifreq_ioctl(SIOCSIFMTU, name, ifr) < 0) return fail("set_mtu", name, errno);
  return 0;
}

int set_txqueuelen(std::string_view name, int len) {
  if (!valid_ifname(name) || len < 0) return fail("set_txqueuelen", name, EINVAL);
  if (record("ip link set dev " + str(name) + " txqueuelen " + std::to_string(len))) return 0;
  ifreq ifr{};
  ifr.ifr_qlen = len;
  if (ifreq_ioctl(SIOCSIFTXQLEN, name, ifr) < 0) return fail("set_txqueuelen", name, errno);
  return 0;
}

bool isbridge(std::string_view name) {
  Link link;
  return valid_ifname(name) && find_link(name, link) == 0 && link.kind == "bridge";
}

std::optional<std::string> getBridge(std::string_view name) {
  Link port, master;
  // A master of 0 means the link is enslaved to nothing, which ends the search before the second
  // lookup.
  if (!valid_ifname(name) || find_link(name, port) < 0 || port.master == 0) return std::nullopt;
  // The master may be of another kind, such as a bond, so its own kind has to be looked up before
  // its name is returned as a bridge.
  if (find_link(port.master, master) < 0 || master.kind != "bridge") return std::nullopt;
  return master.name;
}
