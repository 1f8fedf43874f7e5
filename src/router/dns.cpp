/*
 * Gathers DNS servers from static and learned nvram settings and writes two resolver files from
 * them. resolv.dnsmasq always gets the real servers; resolv.conf gets either those or the local
 * dnsmasq, plus the search domain.
 */
#include "router/dns.h"

#include <algorithm>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/validate.h"

namespace {

// Addresses are compared in their re-formatted text, so two spellings of one address count once.
// The first occurrence keeps its place, which makes the order of the keys the order of the
// servers.
void collect(std::vector<std::string>& out, const char* key, bool v4, bool v6) {
  for (auto word : nrv::words(nvram_safe_get(key))) {
    std::string ip;
    if (v4) {
      if (auto a = nrv::parse_ipv4(word)) ip = nrv::ipv4_text(*a);
    }
    if (ip.empty() && v6) {
      if (auto a = nrv::parse_ipv6(word)) ip = nrv::ipv6_text(*a);
    }
    if (ip.empty()) continue;
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
}

std::string search_domain() {
  const char* d = nvram_safe_get("wan_domain");
  if (!*d) d = nvram_safe_get("wan_get_domain");
  return nrv::valid_domain(d) ? d : "";
}

}  // namespace

// 0 asks for IPv4 only, 2 for IPv6 only, other values for both; with ipv6_enable off, 2 gives an
// empty list.
std::vector<std::string> get_dns_list(int which) {
  std::vector<std::string> out;
  bool v4 = which != 2;
  bool v6 = which != 0 && nvram_matchi("ipv6_enable", 1);
  for (const char* key : {"wan_dns", "wan_get_dns", "openvpn_get_dns"}) collect(out, key, v4, v6);
  if (v6)
    for (const char* key : {"ipv6_dns", "ipv6_get_dns"}) collect(out, key, false, true);
  return out;
}

int dns_to_resolv() {
  std::vector<std::string> servers = get_dns_list(1);
  std::string forward;
  for (const auto& s : servers) forward += "nameserver " + s + "\n";

  std::string own;
  if (nvram_matchi("dnsmasq_enable", 1) && nvram_invmatchi("dns_dnsmasq", 0))
    own = "nameserver 127.0.0.1\n";
  else
    own = forward;
  if (std::string d = search_domain(); !d.empty()) own += "search " + d + "\n";

  // A failed first write does not stop the second.
  int rc = 0;
  if (nrv::write_file("/tmp/resolv.dnsmasq", forward) < 0) {
    nrv_loginfo("dns", "cannot write /tmp/resolv.dnsmasq");
    rc = -1;
  }
  if (nrv::write_file("/tmp/resolv.conf", own) < 0) {
    nrv_loginfo("dns", "cannot write /tmp/resolv.conf");
    rc = -1;
  }
  return rc;
}
