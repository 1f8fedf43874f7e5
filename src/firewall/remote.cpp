// WAN access to the router's own web, ssh and telnet services, the address
// ranges they may come from, and port triggering.
#include <arpa/inet.h>

#include <cstring>

#include "firewall/rules.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {

// Covers the range with aligned blocks, taking the largest that fits at each step, because one
// "-s" holds one prefix. Hosts 10 to 20 become .10/31, .12/30, .16/30 and .20/32. A first address
// above the last gives an empty list.
std::vector<std::string> range_to_cidrs(in_addr first, in_addr last) {
  std::vector<std::string> out;
  uint64_t lo = ntohl(first.s_addr), hi = ntohl(last.s_addr);
  while (lo <= hi) {
    int bits = 32;
    // Widen the block while it stays aligned at lo and inside the range.
    while (bits > 0) {
      // The size of the next wider block, one bit shorter than the current prefix: 2 addresses
      // when bits is 32.
      uint64_t size = 1ull << (33 - bits);
      if ((lo & (size - 1)) != 0 || lo + size - 1 > hi) break;
      --bits;
    }
    in_addr a{htonl(static_cast<uint32_t>(lo))};
    out.push_back(nrv::ipv4_text(a) + "/" + std::to_string(bits));
    lo += 1ull << (32 - bits);
  }
  return out;
}

// The sources allowed by "remote_ip": a first address and the last host
// number of the range in the same /24. Empty when it does not parse.
static std::vector<std::string> remote_sources() {
  const char* v = nvram_safe_get("remote_ip");
  auto parts = nrv::split_words(v);
  std::optional<in_addr> first;
  std::optional<long long> last;
  if (parts.size() == 2) {
    first = nrv::parse_ipv4(parts[0]);
    last = nrv::parse_number(parts[1], 0, 255);
  }
  if (!first || !last || static_cast<long long>(ntohl(first->s_addr) & 0xff) > *last) {
    skip("remote_ip", v, "not an address and a last host number");
    return {};
  }
  in_addr end{htonl((ntohl(first->s_addr) & 0xffffff00u) | static_cast<uint32_t>(*last))};
  return range_to_cidrs(*first, end);
}

void build_remote_management(Ctx& c, bool from_anywhere) {
  if (!c.remote_web && !c.remote_ssh && !c.remote_telnet) return;
  if (c.lan_ip.empty()) {
    nrv_loginfo("firewall", "no LAN address: remote management left out");
    return;
  }
  // One empty string makes one rule per service without a source match. An empty list makes none,
  // so an unusable "remote_ip" closes remote management instead of opening it to every source.
  std::vector<std::string> srcs{""};
  if (!from_anywhere) {
    srcs.clear();
    for (auto& b : remote_sources()) srcs.push_back("-s " + b + " ");
  }
  const char* wa = c.wan_addr.c_str();
  const char* l = c.lan_ip.c_str();
  for (auto& s : srcs)
    if (c.remote_web)
      c.r.addf("-A PREROUTING", "-p tcp %s-d %s --dport %d -j DNAT --to-destination %s:%d", s.c_str(), wa,
               c.http_wanport, l, c.web_lanport);
  for (auto& s : srcs)
    if (c.remote_ssh)
      c.r.addf("-A PREROUTING", "-p tcp %s-d %s --dport %d -j DNAT --to-destination %s:%d", s.c_str(), wa,
               c.sshd_wanport, l, c.sshd_port);
  for (auto& s : srcs)
    if (c.remote_telnet)
      c.r.addf("-A PREROUTING", "-p tcp %s-d %s --dport %d -j DNAT --to-destination %s:23", s.c_str(), wa,
               c.telnet_wanport, l);
}

void build_trigger_rules(Ctx& c) {
  const char* list = nvram_safe_get("port_trigger");
  if (!*list) return;
  if (!c.env.caps.trigger) {
    c.r.missing("TRIGGER");
    return;
  }
  for (auto w : nrv::words(list)) {
    auto f = fields_of("port_trigger", w, 7);
    // An entry that is off or fails a check is passed over alone; the rest of the list is still
    // built.
    if (f.empty() || f[1] == "off" || !name_ok("port_trigger", f[0])) continue;
    auto proto = proto_of("port_trigger", f[2]);
    if (!proto) continue;
    auto tr = range_of("port_trigger", f[3], f[4]);
    auto rel = range_of("port_trigger", f[5], f[6]);
    if (!tr || !rel) continue;
    // --dport needs a definite protocol, so "both" takes a tcp and a udp rule, each with trigger
    // protocol "all". A single protocol is used for the match and the trigger alike.
    if (*proto == Proto::both) {
      for (const char* p : {"tcp", "udp"})
        c.r.addf("-A", "trigger_out -p %s --dport %d:%d -j TRIGGER --trigger-type out --trigger-proto all "
                 "--trigger-match %d-%d --trigger-relate %d-%d",
                 p, tr->lo, tr->hi, tr->lo, tr->hi, rel->lo, rel->hi);
    } else {
      const char* p = *proto == Proto::tcp ? "tcp" : "udp";
      c.r.addf("-A", "trigger_out -p %s -m %s --dport %d:%d -j TRIGGER --trigger-type out --trigger-proto %s "
               "--trigger-match %d-%d --trigger-relate %d-%d",
               p, p, tr->lo, tr->hi, p, tr->lo, tr->hi, rel->lo, rel->hi);
    }
  }
}

}  // namespace nrv::fw
