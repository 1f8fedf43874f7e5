// The DHCPv6 client's state script: what the uplink's server delegated and
// sent, into the settings, and the LAN-side services refreshed when it changed.
#include <cstdlib>
#include <string>

#include "daemons/stops.h"
#include "netservices/ipv6.h"
#include "netservices/ipv6_conf.h"
#include "platform/net/ifaddr.h"
#include "platform/sys/airbag.h"
#include "platform/sys/log.h"
#include "router/dns.h"
#include "router/uplink_values.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::ipv6 {

int record_key(std::string_view key, std::string_view value) {
  if (value.empty()) return nvram_exists(key) ? (nvram_unset(key), 1) : 0;
  if (nvram_match(key, value)) return 0;
  nvram_set(key, value);
  return 1;
}

}  // namespace nrv::ipv6

namespace {

// A value of the client's environment, parsed by `parse`; text that held
// nothing valid is logged and counts as none.
std::string from_server(const char* var, std::string (*parse)(std::string_view)) {
  const char* raw = std::getenv(var);
  if (!raw) return "";
  std::string v = parse(raw);
  if (v.empty() && !nrv::split_words(raw).empty()) nrv_loginfo("dhcp6c", "%s refused: not a valid value", var);
  return v;
}

}  // namespace

int dhcp6c_state_main(int, char**) {
  airbag_setpostinfo("dhcp6c_state_main");
  using nrv::ipv6::record_key;
  // The client put an address of the delegated prefix on the LAN.
  int changed = record_key("ipv6_rtr_addr", getifaddr_global(nvram_safe_get("lan_ifname")));
  if (auto addr = nrv::parse_ipv6(nvram_safe_get("ipv6_rtr_addr"))) {
    long long len = nrv::parse_number(nvram_safe_get("ipv6_pf_len"), 0, 128).value_or(0);
    in6_addr prefix = nrv::ipv6::prefix_of(*addr, len == 0 ? 64 : static_cast<int>(len));
    changed |= record_key("ipv6_prefix", nrv::ipv6_text(prefix));
  }
  changed |= record_key("ipv6_get_dns", from_server("new_domain_name_servers", nrv::uplink_ipv6_addresses));
  changed |= record_key("ipv6_get_domain", from_server("new_domain_name", nrv::uplink_domains));
  changed |= record_key("ipv6_get_sip_name", from_server("new_sip_name", nrv::uplink_domains));
  changed |= record_key("ipv6_get_sip_servers", from_server("new_sip_servers", nrv::uplink_ipv6_addresses));
  if (changed) {
    dns_to_resolv();
    stop_radvd();
    start_radvd();
    stop_dhcp6s();
    start_dhcp6s();
  }
  return 0;
}
