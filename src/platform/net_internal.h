// Shared plumbing of the interface, bridge and route primitives: input
// checks, failure reporting, ioctl and rtnetlink requests. Private to
// src/platform/.
#pragma once

#include <net/if.h>
#include <netinet/in.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct nl_msg;
struct nlmsghdr;

namespace nrv::net {

// Input checks. An interface name has 1-15 characters, none of them '/',
// ':', a blank or a control character.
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

// One rtnetlink request: a message with a fixed header, attributes added
// through msg(), then sent on a fresh socket in the current namespace.
class Request {
 public:
  Request(int type, int flags, const void* header, size_t header_len);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  nl_msg* msg() { return msg_; }
  // False when building the message ran out of room.
  bool ok() const { return msg_ != nullptr && !overflow_; }
  void note(int put_result) {
    if (put_result < 0) overflow_ = true;
  }

  // Sends and waits for the kernel's answer: 0, or -1 with errno as the
  // kernel gave it.
  int send();
  // Sends a dump request and calls `each` for every message of the answer.
  int dump(const std::function<void(nlmsghdr*)>& each);

 private:
  nl_msg* msg_ = nullptr;
  bool overflow_ = false;
};

}  // namespace nrv::net
