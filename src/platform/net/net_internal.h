// Shared plumbing of the interface, bridge and route primitives: input
// checks, failure reporting, ioctl and rtnetlink requests. Private to
// src/platform/net/.
#pragma once

#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/netlink.h"

namespace nrv {
struct RouteSpec;
}

namespace nrv::net {

using nrv::RouteSpec;

// Input checks. An interface name as nrv::valid_ifname (validate.h) takes it.
bool valid_ifname(std::string_view name);
// "aa:bb:cc:dd:ee:ff" in either case.
bool parse_mac(std::string_view text, unsigned char out[6]);
// A dotted quad (inet_pton); null or malformed text fails.
bool parse_ipv4(const char* text, in_addr& out);
std::string ipv4_text(in_addr a);
// Prefix length of a contiguous netmask, -1 when the mask has holes.
int mask_to_prefix(in_addr mask);
in_addr prefix_to_mask(int prefix);

// Logs "<op> <what>: <reason>" under the "net" tag, sets errno to `err` and
// returns -1.
int fail(const char* op, std::string_view what, int err);

// In record mode writes `line` to the call log and returns true.
bool record(const std::string& line);

// ioctl on an AF_INET datagram socket with ifr_name set to `name`.
// 0, or -1 with errno.
int ifreq_ioctl(unsigned long request, std::string_view name, ifreq& ifr);

// A dump request of `type` with a fixed header, tried again (after reset())
// when the kernel reports that the set changed during the dump. 0 or -1.
int dump_retrying(int type, const void* header, size_t header_len, const std::function<void()>& reset,
                  const std::function<void(nlmsghdr*)>& each);

// What the kernel reports about one link.
struct Link {
  int index = 0;
  std::string name;
  std::string kind;  // IFLA_INFO_KIND ("bridge", "veth"...), empty when none
  int master = 0;    // IFLA_MASTER, 0 when none
  unsigned flags = 0;
};

// All links in the current network namespace, in index order. 0 or -1.
int list_links(std::vector<Link>& out);
// One link by name or by index; -1 with errno ENODEV when it does not exist.
int find_link(std::string_view name, Link& out);
int find_link(int index, Link& out);
// One IPv4 address of a link as the kernel reports it.
struct Ipv4Addr {
  std::string label;  // the link's name when the kernel gives none
  int prefix = 0;
  bool secondary = false;  // IFA_F_SECONDARY
  in_addr local{}, peer{}, broadcast{};
  bool has_broadcast = false;
  unsigned char scope = 0;  // RT_SCOPE_*: host for 127/8, universe otherwise
};
// The IPv4 addresses of link `index` (named `dev`), in the kernel's order. 0 or -1.
int ipv4_addrs(int index, const std::string& dev, std::vector<Ipv4Addr>& out);

// Sends one RTM_NEWROUTE (with `flags`: NLM_F_CREATE, NLM_F_EXCL or
// NLM_F_REPLACE) or RTM_DELROUTE for `r`, looking its device up first.
// 0, or -1 with errno (ENODEV: no such device); nothing logged.
int send_route(int type, int flags, const RouteSpec& r);

// Deletes the link; a failure is logged under `op`. 0 or -1.
int delete_link(const char* op, const Link& link);

// One rtnetlink request (platform/sys/netlink.h) on a NETLINK_ROUTE socket.
class Request : public nl::Request {
 public:
  Request(int type, int flags, const void* header, size_t header_len)
      : nl::Request(NETLINK_ROUTE, type, flags, header, header_len) {}
};

using nl::attr_data;
using nl::attr_len;
using nl::attr_string;
using nl::attr_u32;
using nl::attr_u8;
using nl::parse_attrs;
using nl::parse_nested;

}  // namespace nrv::net
