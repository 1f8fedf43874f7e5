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

// One rtnetlink request: a message with a fixed header, attributes added
// through msg(), then sent on a fresh socket in the current namespace.
class Request {
 public:
  Request(int type, int flags, const void* header, size_t header_len);
  ~Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Attributes. A failure (no memory, no room) is remembered and makes
  // send() and dump() fail, so callers need not check each one.
  void put(int type, const void* data, size_t len);
  void put_u8(int type, uint8_t v) { put(type, &v, sizeof v); }
  void put_u16(int type, uint16_t v) { put(type, &v, sizeof v); }
  void put_u32(int type, uint32_t v) { put(type, &v, sizeof v); }
  void put_string(int type, const std::string& s) { put(type, s.c_str(), s.size() + 1); }
  // Nested attributes: begin() returns a handle for end().
  nlattr* begin(int type);
  void end(nlattr* nest);

  bool ok() const { return !overflow_; }

  // Sends and waits for the kernel's answer: 0, or -1 with errno as the
  // kernel gave it.
  int send();
  // Sends a dump request and calls `each` for every message of the answer.
  // errno EAGAIN when the dump was interrupted by a change.
  int dump(const std::function<void(nlmsghdr*)>& each);

 private:
  // One page, as the kernel's own requests are sized; more is an overflow.
  alignas(NLMSG_ALIGNTO) char buf_[4096];
  bool overflow_ = false;
};

// The attributes of a message after its fixed header of `header_len`
// bytes, or of a nested attribute, by type into tb[0..max] (null when
// absent; the last of a type wins). False when the lengths do not add up.
bool parse_attrs(nlmsghdr* h, size_t header_len, nlattr** tb, int max);
bool parse_nested(nlattr* nest, nlattr** tb, int max);
inline const void* attr_data(const nlattr* a) { return reinterpret_cast<const char*>(a) + NLA_HDRLEN; }
inline int attr_len(const nlattr* a) { return a->nla_len - NLA_HDRLEN; }
// Values of an attribute; a short one reads as zeros (the string up to its
// NUL or its end).
uint32_t attr_u32(const nlattr* a);
uint8_t attr_u8(const nlattr* a);
std::string attr_string(const nlattr* a);

}  // namespace nrv::net
