// Access restrictions: up to 20 rules, each a grp_N chain that picks LAN
// clients (MACs, addresses, destination ports) and sends them to the rule's
// target, and an advgrp_N chain with the rule's service filters. A rule is
// on while lan2wan jumps to its grp_N: always, or inside its schedule when
// the ruleset is built; cron and `filtersync` move the jump later. Written
// after the final FORWARD rule (they only fill user chains).
#include <cstring>

#include "firewall/restrictions.h"
#include "firewall/rules.h"
#include "firewall/schedule.h"
#include "firewall/services.h"
#include "platform/sys/root.h"
#include "router/service_catalogue.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

constexpr std::string_view kSep = "<&nbsp;>";

// Every protocol the ipp2p match knows, and those ndpi adds, for a rule
// that blocks peer-to-peer traffic as a whole.
constexpr const char* kP2pOptions[] = {"edk", "dc", "gnu", "kazaa", "bit", "apple",
                                       "soul", "winmx", "ares", "mute", "waste", "xdcc"};
constexpr const char* kP2pNdpi[] = {"bittorrent", "edonkey", "gnutella"};

// The items of a "<&nbsp;>"-separated list; `last_open` tells whether the
// last item had no separator after it.
std::vector<std::string_view> items_of(std::string_view text, bool* last_open = nullptr) {
  std::vector<std::string_view> out;
  if (last_open) *last_open = false;
  while (!text.empty()) {
    auto sep = text.find(kSep);
    out.push_back(text.substr(0, sep));
    if (sep == std::string_view::npos) {
      if (last_open) *last_open = true;
      break;
    }
    text.remove_prefix(sep + kSep.size());
  }
  return out;
}

// One restriction as the builders need it.
struct Restriction {
  int n;
  std::vector<std::string> ifaces;  // empty: every interface
  std::string target;
};

// The "-i IF" variants of a rule: one per interface of the restriction, or
// the rule alone.
template <class F>
void per_iface(const Restriction& rs, F&& emit) {
  if (rs.ifaces.empty()) {
    emit("");
    return;
  }
  for (const auto& i : rs.ifaces) emit("-i " + i + " ");
}

void group_macs(Ctx& c, const Restriction& rs) {
  const std::string key = nrv::format("filter_mac_grp%d", rs.n);
  const char* list = nvram_safe_get(key);
  if (!*list) return;
  c.r.modules += " ipt_mac xt_mac";
  for (auto w : nrv::words(list)) {
    auto mac = nrv::parse_mac(w);
    if (!mac) {
      skip(key, w, "not a MAC address");
      continue;
    }
    const std::string m = nrv::mac_text(*mac);
    per_iface(rs, [&](const std::string& i) {
      c.r.addf("-A", "grp_%d %s-m mac --mac-source %s -j %s", rs.n, i.c_str(), m.c_str(), rs.target.c_str());
      if (c.env.caps.mac_dst)
        c.r.addf("-A", "grp_%d %s-m mac --mac-destination %s -j %s", rs.n, i.c_str(), m.c_str(), rs.target.c_str());
      else
        c.r.missing("--mac-destination");
    });
  }
}

// A host number (appended to the LAN prefix) or a whole address.
std::optional<in_addr> host_of(const Ctx& c, std::string_view item, bool number) {
  if (!number) return nrv::parse_ipv4(item);
  auto n = nrv::parse_number(item, 0, 255);
  if (!n || c.lan_prefix.empty()) return std::nullopt;
  return nrv::parse_ipv4(c.lan_prefix + std::to_string(*n));
}

void group_addresses(Ctx& c, const Restriction& rs) {
  const std::string key = nrv::format("filter_ip_grp%d", rs.n);
  for (auto item : nrv::words(nvram_safe_get(key))) {
    std::vector<std::string> blocks;
    if (auto dash = item.find('-'); dash != std::string_view::npos) {
      std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
      bool numbers = a.find('.') == std::string_view::npos || b.find('.') == std::string_view::npos;
      if (numbers && nrv::parse_number(a, 0, 0) && nrv::parse_number(b, 0, 0)) continue;
      auto lo = host_of(c, a, numbers), hi = host_of(c, b, numbers);
      if (!lo || !hi || ntohl(lo->s_addr) > ntohl(hi->s_addr)) {
        skip(key, item, c.lan_prefix.empty() && numbers ? "host numbers without a LAN prefix" : "not an address range");
        continue;
      }
      if (!lo->s_addr && !hi->s_addr) continue;
      blocks = range_to_cidrs(*lo, *hi);
    } else {
      if (nrv::parse_number(item, 0, 0)) continue;
      auto host = host_of(c, item, true);
      if (!host || !nrv::parse_number(item, 1, 255)) {
        skip(key, item, c.lan_prefix.empty() ? "host number without a LAN prefix" : "not a host number");
        continue;
      }
      blocks.push_back(nrv::ipv4_text(*host));
    }
    for (const auto& b : blocks) {
      per_iface(rs, [&](const std::string& i) {
        c.r.addf("-A", "grp_%d %s-s %s -j %s", rs.n, i.c_str(), b.c_str(), rs.target.c_str());
        c.r.addf("-A", "grp_%d %s-d %s -j %s", rs.n, i.c_str(), b.c_str(), rs.target.c_str());
      });
    }
  }
}

void group_ports(Ctx& c, const Restriction& rs) {
  const std::string key = nrv::format("filter_dport_grp%d", rs.n);
  for (auto w : nrv::words(nvram_safe_get(key))) {
    auto f = fields_of(key, w, 3);
    if (f.empty() || f[0] == "disable") continue;
    auto proto = proto_of(key, f[0]);
    auto range = range_of(key, f[1], f[2]);
    if (!proto || !range) continue;
    per_iface(rs, [&](const std::string& i) {
      if (has_tcp(*proto))
        c.r.addf("-A", "grp_%d %s-p tcp --dport %d:%d -j %s", rs.n, i.c_str(), range->lo, range->hi, rs.target.c_str());
      if (has_udp(*proto))
        c.r.addf("-A", "grp_%d %s-p udp --dport %d:%d -j %s", rs.n, i.c_str(), range->lo, range->hi, rs.target.c_str());
    });
  }
}

std::string ports_text(const PortRange& p) {
  return p.lo == p.hi ? std::to_string(p.lo) : nrv::format("%d:%d", p.lo, p.hi);
}

// Flags for the DNS server's block lists, set by the telemetry services.
struct DnsFlags {
  bool ms = false, ubnt = false, any_service = false;
};

void service_rules(Ctx& c, int n, const Service& s, std::string& dpi_list, DnsFlags& dns) {
  const char* d = c.t.drop.c_str();
  const std::string ports = ports_text(s.ports);
  if (s.proto == SvcProto::tcp || s.proto == SvcProto::both)
    c.r.addf("-A", "advgrp_%d -p tcp --dport %s -j %s", n, ports.c_str(), d);
  if (s.proto == SvcProto::udp || s.proto == SvcProto::both)
    c.r.addf("-A", "advgrp_%d -p udp --dport %s -j %s", n, ports.c_str(), d);
  if (s.proto == SvcProto::icmp) c.r.addf("-A", "advgrp_%d -p icmp -j %s", n, d);
  dns.any_service = true;
  if (const Telemetry* t = find_telemetry(s.name)) {
    if (t->dns_flag && std::strcmp(t->dns_flag, "dnsmasq_ms_telemetry") == 0) dns.ms = true;
    if (t->dns_flag && std::strcmp(t->dns_flag, "dnsmasq_ubnt_telemetry") == 0) dns.ubnt = true;
    for (auto block : t->blocks) c.r.addf("-A", "advgrp_%d -d %s -j %s", n, std::string(block).c_str(), d);
    return;
  }
  switch (s.proto) {
    case SvcProto::dpi:
      if (!dpi_list.empty()) dpi_list += ',';
      dpi_list += s.name;
      break;
    case SvcProto::risk: {
      const Risk* risk = find_risk(s.name);
      if (!risk) break;
      if (!c.env.caps.ndpi) {
        c.r.missing("ndpi");
        break;
      }
      c.r.modules += " xt_ndpi";
      c.r.addf("-A", "advgrp_%d -m ndpi --proto %s --risk %d -j %s", n, std::string(risk->proto).c_str(),
               risk->number, d);
      break;
    }
    case SvcProto::p2p: {
      auto option = p2p_option(s.name);
      if (!option) break;
      if (!c.env.caps.ipp2p) {
        c.r.missing("ipp2p");
        break;
      }
      c.r.modules += " ipt_ipp2p xt_ipp2p";
      c.r.addf("-A", "advgrp_%d -m ipp2p --%s -j %s", n, std::string(*option).c_str(), d);
      if (*option == "bit") {
        if (c.env.caps.ndpi) {
          c.r.modules += " xt_ndpi";
          c.r.addf("-A", "advgrp_%d -m ndpi --proto bittorrent -j %s", n, d);
        } else {
          c.r.missing("ndpi");
        }
      }
      break;
    }
    default:
      break;
  }
}

void p2p_block(Ctx& c, int n) {
  const char* d = c.t.drop.c_str();
  if (c.env.caps.layer7) c.r.modules += " ipt_layer7 xt_layer7";
  if (c.env.caps.ipp2p) {
    c.r.modules += " ipt_ipp2p xt_ipp2p";
    for (const char* o : kP2pOptions) c.r.addf("-A", "advgrp_%d -m ipp2p --%s -j %s", n, o, d);
  } else {
    c.r.missing("ipp2p");
  }
  if (c.env.caps.ndpi) {
    c.r.modules += " xt_ndpi";
    for (const char* p : kP2pNdpi) c.r.addf("-A", "advgrp_%d -m ndpi --proto %s -j %s", n, p, d);
  } else {
    c.r.missing("ndpi");
  }
}

// The webstr text holds at most 255 bytes.
constexpr size_t kWebstrMax = 255;

// Web hosts or URLs: the webstr rule with the whole list, and a string match
// for each item a separator ends. Items are rebuilt from those that can
// stand in a quoted argument; an empty item, or a bare scheme, would match
// everything or make the kernel refuse the table, and is left out.
void web_rules(Ctx& c, int n, const char* key_fmt, const char* what) {
  const std::string key = nrv::format(key_fmt, n);
  const char* value = nvram_safe_get(key);
  if (!*value) return;
  const char* r = c.t.reject.c_str();
  bool last_open = false;
  auto items = items_of(value, &last_open);
  std::string joined;
  std::vector<std::string> strings;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string_view item = items[i];
    if (item.empty()) continue;
    if (!nrv::safe_text(item, "\"'\\")) {
      skip(key, item, "quotes or control characters in a web filter");
      continue;
    }
    if (joined.size() + kSep.size() + item.size() <= kWebstrMax)
      joined += (joined.empty() ? "" : std::string(kSep)) + std::string(item);
    else
      skip(key, item, "past the 255 bytes the webstr match takes");
    if (i + 1 == items.size() && last_open) continue;  // no separator after it: webstr only
    std::string_view s = item;
    if (s.substr(0, 8) == "https://") s.remove_prefix(8);
    if (auto scheme = s.find("://"); scheme != std::string_view::npos && scheme + 3 == s.size()) s = "";
    if (s.empty()) {
      skip(key, item, "an empty item or a bare scheme matches everything");
      continue;
    }
    if (auto m = string_match_of(key, s)) strings.push_back(*m);
  }
  if (!joined.empty()) {
    if (c.env.caps.webstr) {
      c.r.modules += " ipt_webstr";
      c.r.addf("-A", "advgrp_%d -p tcp -m webstr --%s \"%s\" -j %s", n, what, joined.c_str(), r);
    } else {
      c.r.missing("webstr");
    }
  }
  for (const auto& s : strings)
    c.r.addf("-A", "advgrp_%d -p tcp -m string --string \"%s\" --algo bm --from 1 --to 600 -j %s", n, s.c_str(), r);
}

void build_advgroup_rules(Ctx& c, int n, const std::vector<Service>& services, DnsFlags& dns) {
  std::string dpi_list;
  for (auto name : items_of(nvram_nget("filter_port_grp%d", n)))
    for (const auto& s : services)
      if (s.name == name) service_rules(c, n, s, dpi_list, dns);
  if (!dpi_list.empty()) {
    if (c.env.caps.ndpi) {
      c.r.modules += " xt_ndpi";
      c.r.addf("-A", "advgrp_%d -m ndpi --proto %s -j %s", n, dpi_list.c_str(), c.t.drop.c_str());
    } else {
      c.r.missing("ndpi");
    }
  }
  if (nvram_nmatch("1", "filter_p2p_grp%d", n)) p2p_block(c, n);
  web_rules(c, n, "filter_web_host%d", "host");
  web_rules(c, n, "filter_web_url%d", "url");
}

// The restriction's interfaces ("$IF:"), its target from "$STAT:"; none for
// a rule that is off or cannot be read.
std::optional<Restriction> restriction_of(const Ctx& c, int n, std::string_view record) {
  const std::string key = nrv::format("filter_rule%d", n);
  Restriction rs{n, {}, ""};
  std::string_view stat = record_field(record, "$STAT:");
  if (stat == "1" || (stat == "2" && n == 14))
    rs.target = c.t.drop;
  else if (stat == "2")
    rs.target = nrv::format("advgrp_%d", n);
  else
    return std::nullopt;
  std::string_view ifs = record_field(record, "$IF:");
  if (ifs.empty() || ifs == "Any") return rs;
  for (auto w : nrv::words(ifs)) {
    if (auto i = ifname_of(key, w)) rs.ifaces.push_back(*i);
  }
  // Limited to interfaces none of which can be named: it applies to none,
  // rather than to every client.
  if (rs.ifaces.empty()) return std::nullopt;
  return rs;
}

}  // namespace

std::string_view record_field(std::string_view record, std::string_view marker) {
  auto at = record.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view v = record.substr(at + marker.size());
  return v.substr(0, v.find('$'));
}

std::string filter_program() { return nrv::rooted("/sbin/filter"); }

void build_access_restrictions(Ctx& c) {
  std::string states, crontab;
  const std::string program = filter_program();
  for (int n = 1; n <= 20; ++n) {
    int state = 0;
    if (*nvram_nget("filter_rule%d", n)) {
      const std::string key = nrv::format("filter_tod%d", n);
      Schedule s = parse_schedule(key, nvram_safe_get(key));
      bool jump = s.kind == Schedule::none || s.kind == Schedule::always;
      if (s.kind == Schedule::always) state = 1;
      if (s.kind == Schedule::window) {
        crontab += cron_lines(s, n, program);
        if (inside(s, c.env.now)) jump = true, state = 1;
      }
      if (jump) c.r.addf("-A", "lan2wan -j grp_%d", n);
    }
    states += nrv::format("%d,", state);
  }
  c.r.files.emplace_back(kRuleFile, states);
  c.r.files.emplace_back("/tmp/crontab", crontab);

  DnsFlags dns;
  std::vector<Service> services;
  for (int n = 1; n <= 20; ++n) {
    const char* record = nvram_nget("filter_rule%d", n);
    if (!*record) continue;
    auto rs = restriction_of(c, n, record);
    if (!rs) continue;
    if (services.empty()) services = filter_services();
    group_macs(c, *rs);
    group_addresses(c, *rs);
    group_ports(c, *rs);
    build_advgroup_rules(c, n, services, dns);
  }
  if (dns.any_service) c.r.settings.emplace_back("dnsmasq_telemetry", "0");
  c.r.settings.emplace_back("dnsmasq_ms_telemetry", dns.ms ? "1" : "0");
  c.r.settings.emplace_back("dnsmasq_ubnt_telemetry", dns.ubnt ? "1" : "0");
}

}  // namespace nrv::fw
