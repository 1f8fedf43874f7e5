// The name-service parts of "/tmp/dnsmasq.conf": upstream behaviour, IPv6
// router advertisements, the domain, DNSSEC and flags, the proxy option, the
// cache, the block lists and the user's own options last.
#include "netservices/blocklists.h"
#include "netservices/dnsmasq_sections.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::dns {
namespace {

bool is_domain(std::string_view v) { return valid_domain(v); }

// The suffix of an IPv6 range bound ("::<suffix>").
bool is_ipv6_suffix(std::string_view v) {
  // An empty suffix is refused first, because "::" alone would parse as an address. The prefix is
  // added here, so a setting holds "1ff" or "1:2"; one that already starts with "::" becomes
  // "::::..." and fails.
  return !v.empty() && v.find_first_not_of("0123456789abcdefABCDEF:") == std::string_view::npos &&
         parse_ipv6("::" + std::string(v)).has_value();
}

}  // namespace

void write_upstream(std::string& out, const Common& c) {
  if (nvram_matchi("dnsmasq_strict", 1)) out += "strict-order\n";
  if (nvram_matchi("dns_crypt", 1)) {
    // A side effect on the settings store: building the configuration with DNSCrypt on also
    // switches this key to 0.
    nvram_set("recursive_dns", "0");
    out += "server=127.0.0.1#30\n";
    // Keeps dnsmasq from taking upstream servers out of resolv.conf, so queries do not go around
    // the local one on port 30.
    out += "no-resolv\n";
  }
  if (nvram_match("tor_enable", "1") && nvram_invmatchi("smartdns", 1) && !c.lan_ip.empty())
    out += "server=" + c.lan_ip + "#5353\n";
}

void write_ipv6_ra(std::string& out) {
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dnsipv6_enable", 1)) return;
  const char* mode = nvram_invmatchi("dnsipv6_rastate", 0) ? "slaac" : "ra-stateless";
  std::string_view leasetime = nvram_safe_get("dnsipv6_leasetime");
  // "0" has to be caught before lease_minutes, whose lowest accepted value is 1: it would log the
  // zero as bad and return 1440. An unset key does give "1440m".
  std::string lease = leasetime == "0" ? "infinite"
                                       : std::to_string(lease_minutes("dnsipv6_leasetime", leasetime, 1440)) + "m";
  std::string start = checked("dnsipv6_range_start", is_ipv6_suffix);
  std::string end = checked("dnsipv6_range_end", is_ipv6_suffix);
  std::string lifetime;
  // The lifetime is an optional last field that brings its own comma: 1800 gives
  // "ra-param=br0,10,1800", unset or bad gives "ra-param=br0,10".
  if (auto n = parse_number(nvram_safe_get("dnsipv6_ralifetime"), 0, 65535))
    lifetime = "," + std::to_string(*n);
  else if (!nvram_empty("dnsipv6_ralifetime"))
    log_bad("dnsipv6_ralifetime", "ignoring bad value");
  for (auto ifname : words(nvram_safe_get("dnsipv6_interfaces"))) {
    if (!valid_ifname_item(ifname)) {
      log_bad("dnsipv6_interfaces", "ignoring bad interface name");
      continue;
    }
    std::string name(ifname);
    // A range needs both bounds. With one missing or bad, the interface still gets its ra-param
    // line below.
    if (!start.empty() && !end.empty())
      out += format("dhcp-range=::%s,::%s,constructor:%s,ra-names,%s,%s\n", start.c_str(), end.c_str(), name.c_str(),
                    mode, lease.c_str());
    out += "ra-param=" + name + ",10" + lifetime + "\n";
  }
  out += "enable-ra\n";
  out += "quiet-dhcp6\nquiet-ra\n";
}

void write_domain(std::string& out) {
  const char* key = "lan_domain";
  // The key is chosen by whether wan_domain is set, not by whether it is valid: a bad wan_domain
  // is logged and leaves the domain line out, with no second try at wan_get_domain.
  if (nvram_match("dhcp_domain", "wan")) key = !nvram_empty("wan_domain") ? "wan_domain" : "wan_get_domain";
  std::string domain = checked(key, is_domain);
  if (!domain.empty()) out += "domain=" + domain + "\n";
}

void write_dns_tail(std::string& out, const Common& c) {
  out += "bogus-priv\n";
  // start_dnsmasq installs this file and the trust anchors before "dnsmasq --test" reads the
  // configuration; a conf-file that cannot be read makes that check fail.
  out += "conf-file=/etc/rfc6761.conf\n";
  out += "clear-on-reload\n";
  if (nvram_matchi("dnssec", 1)) {
    out += "conf-file=/etc/trust-anchors.conf\n";
    out += "dnssec\n";
    // Signatures carry validity times, so checking them needs a correct clock.
    if (nvram_invmatchi("ntp_enable", 1)) out += "dnssec-no-timecheck\n";
    // The "no" is written out because leaving the option away would hand the choice to dnsmasq's
    // own default.
    out += nvram_matchi("dnssec_cu", 1) ? "dnssec-check-unsigned\n" : "dnssec-check-unsigned=no\n";
  }
  if (nvram_matchi("dnssec_proxy", 1)) out += "proxy-dnssec\n";
  if (nvram_matchi("dnsmasq_rc", 1)) out += "dhcp-rapid-commit\n";
  if (nvram_matchi("dnsmasq_no_dns_rebind", 1)) out += "stop-dns-rebind\n";
  if (nvram_matchi("dnsmasq_add_mac", 1)) out += "add-mac\n";

  // Option 252 (proxy auto-configuration). "\n" tells clients there is none.
  if (nvram_invmatchi("privoxy_enable", 1)) {
    out += "dhcp-option=252,\"\\n\"\n";
  } else if (nvram_matchi("privoxy_transp_enable", 1)) {
    out += "dhcp-option=252,http://config.privoxy.org/wpad.dat\n";
  } else if (!c.lan_ip.empty()) {
    out += "dhcp-option=252,http://" + c.lan_ip + "/wpad.dat\n";
  }

  std::string_view options = nvram_safe_get("dnsmasq_options");
  // Writes one numeric limit unless the administrator's options already contain `word`, so that
  // their value stands alone. An unset or bad setting falls back to `def`: with no
  // dnsmasq_cachesize the line is "cache-size=1500".
  auto limit = [&](const char* key, const char* word, long long def) {
    if (options.find(word) != std::string_view::npos) return;
    long long n = def;
    if (auto v = parse_number(nvram_safe_get(key), 0, 1000000))
      n = *v;
    else if (!nvram_empty(key))
      log_bad(key, "ignoring bad value");
    out += format("%s%lld\n", word, n);
  };
  limit("dnsmasq_cachesize", "cache-size=", 1500);
  limit("dnsmasq_forward_max", "dns-forward-max=", 150);

  // An empty server part: dnsmasq answers these names itself, never forwarding.
  if (nvram_matchi("dnsmasq_ms_telemetry", 1))
    for (const char* host : ms_telemetry_hosts()) out += format("server=/%s/\n", host);
  if (nvram_matchi("dnsmasq_ubnt_telemetry", 1))
    for (const char* host : ubnt_telemetry_hosts()) out += format("server=/%s/\n", host);
  if (nvram_matchi("dns_redirectdot", 1))
    out += format("address=/%s/%s/%s/\n", kEncryptedDnsDomains[0], kEncryptedDnsDomains[1], kEncryptedDnsDomains[2]);

  // The administrator's own lines, as they are.
  if (!options.empty()) {
    out += options;
    // Ends an unterminated last line, so that text appended to `out` later cannot run into it.
    if (options.back() != '\n') out += '\n';
  }
}

}  // namespace nrv::dns
