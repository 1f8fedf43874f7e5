// Inbound forwards: single ports with translation, port ranges, persisted
// UPnP mappings and one-to-one NAT. DNAT lines go to nat PREROUTING; the
// matching filter lines are deferred into FORWARD.
#include <array>
#include <set>
#include <cstring>

#include "firewall/rules.h"
#include "platform/net/net.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

const char* pname(bool tcp) { return tcp ? "tcp" : "udp"; }

// What an enabled forward's accept adds in gateway mode: only connections the
// forward's DNAT translated. Without it a host on the WAN side that routes
// straight to the LAN address would reach the internal port, past the
// external port and any source limit. Without NAT (router mode) there is no
// translation to match, so the accept stays plain. Disabled entries keep
// their plain DROP.
const char* translated_only(const Ctx& c) { return c.env.gateway ? " -m conntrack --ctstate DNAT" : ""; }

struct Spec {
  bool enabled;
  Proto proto;
  int ext, port;
  std::string addr, src;  // src "" when any
};

std::optional<Spec> parse_spec(std::string_view w) {
  auto f = fields_of("forward_spec", w, 6);
  if (f.empty() || !name_ok("forward_spec", f[0])) return std::nullopt;
  auto proto = proto_of("forward_spec", f[2]);
  auto ext = port_of("forward_spec", f[3]);
  auto addr = ipv4_of("forward_spec", f[4]);
  auto port = port_of("forward_spec", f[5]);
  if (!proto || !ext || !addr || !port) return std::nullopt;
  Spec s{f[1] != "off", *proto, *ext, *port, *addr, ""};
  // The source narrows the forward: it is the whole rest of the entry, so
  // that a ':' inside it ("::ffff:a.b.c.d") cannot leave an empty field that
  // reads as "any". One that does not parse drops the entry.
  if (f.size() > 6) {
    std::string_view src = w.substr(static_cast<size_t>(f[6].data() - w.data()));
    if (!src.empty()) {
      auto net = nrv::parse_cidr(src, 32);
      if (!net) {
        skip("forward_spec", src, "not an IPv4 source address or network");
        return std::nullopt;
      }
      s.src = nrv::cidr_text(*net);
    }
  }
  return s;
}

void add_forward_spec(Ctx& c, const Spec& s, bool tcp) {
  const char* p = pname(tcp);
  const char* t = s.enabled ? c.t.accept.c_str() : c.t.drop.c_str();
  const char* w = c.wan.c_str();
  bool to_router = s.addr == c.lan_ip;
  if (!s.src.empty()) {
    const char* src = s.src.c_str();
    if (s.enabled) {
      c.r.addf("-A PREROUTING", "-p %s -m %s -s %s -d %s --dport %d -j DNAT --to-destination %s:%d", p, p, src,
               c.wan_addr.c_str(), s.ext, s.addr.c_str(), s.port);
      if (c.dual_access)
        c.r.addf("-A PREROUTING", "-i %s -p %s -m %s -s %s --dport %d -j DNAT --to-destination %s:%d", w, p, p, src,
                 s.ext, s.addr.c_str(), s.port);
    }
    if (s.enabled)
      c.r.defer("%s -p %s -m %s -s %s -d %s --dport %d%s -j %s\n", to_router ? "-I INPUT" : "-A FORWARD", p, p, src,
                s.addr.c_str(), s.port, translated_only(c), t);
    else
      c.r.defer_drop("%s -p %s -m %s -s %s -d %s --dport %d -j %s\n", to_router ? "-I INPUT" : "-A FORWARD", p, p,
                     src, s.addr.c_str(), s.port, t);
    return;
  }
  if (s.enabled) {
    c.r.addf("-A PREROUTING", "-p %s -m %s -d %s --dport %d -j DNAT --to-destination %s:%d", p, p,
             c.wan_addr.c_str(), s.ext, s.addr.c_str(), s.port);
    if (c.dual_access)
      c.r.addf("-A PREROUTING", "-i %s -p %s -m %s --dport %d -j DNAT --to-destination %s:%d", w, p, p, s.ext,
               s.addr.c_str(), s.port);
  }
  if (s.enabled)
    c.r.defer("%s -i %s -p %s -m %s -d %s --dport %d%s -j %s\n", to_router ? "-I INPUT" : "-A FORWARD", w, p, p,
              s.addr.c_str(), s.port, translated_only(c), t);
  else
    c.r.defer_drop("%s -i %s -p %s -m %s -d %s --dport %d -j %s\n", to_router ? "-I INPUT" : "-A FORWARD", w, p, p,
                   s.addr.c_str(), s.port, t);
}

void forward_specs(Ctx& c) {
  for (auto w : nrv::words(nvram_safe_get("forward_spec"))) {
    auto s = parse_spec(w);
    if (!s) continue;
    if (has_tcp(s->proto)) add_forward_spec(c, *s, true);
    if (has_udp(s->proto)) add_forward_spec(c, *s, false);
  }
}

// "forward_port": a range without translation to an address or a host
// number of the LAN.
void forward_ranges(Ctx& c) {
  for (auto w : nrv::words(nvram_safe_get("forward_port"))) {
    auto f = fields_of("forward_port", w, 6);
    if (f.empty() || !name_ok("forward_port", f[0])) continue;
    auto proto = proto_of("forward_port", f[2]);
    auto range = range_of("forward_port", f[3], f[4]);
    if (!proto || !range) continue;
    std::string x;
    if (auto a = nrv::parse_ipv4(f[5])) {
      x = nrv::ipv4_text(*a);
    } else if (auto n = nrv::parse_number(f[5], 1, 254)) {
      if (c.lan_prefix.empty()) {
        skip("forward_port", w, "host number without a LAN prefix");
        continue;
      }
      x = c.lan_prefix + std::to_string(*n);
    } else {
      skip("forward_port", f[5], "not an address or host number");
      continue;
    }
    bool enabled = f[1] != "off";
    const char* wn = c.wan.c_str();
    for (bool tcp : {true, false}) {
      if (tcp ? !has_tcp(*proto) : !has_udp(*proto)) continue;
      const char* p = pname(tcp);
      if (enabled) {
        c.r.addf("-A PREROUTING", "-p %s -d %s --dport %d:%d -j DNAT --to-destination %s", p, c.wan_addr.c_str(),
                 range->lo, range->hi, x.c_str());
        if (c.dual_access)
          c.r.addf("-A PREROUTING", "-i %s -p %s -m %s --dport %d:%d -j DNAT --to-destination %s", wn, p, p, range->lo,
                   range->hi, x.c_str());
      } else if (c.dmz && x == c.dmz_host) {
        continue;  // the DMZ accept covers it
      }
      if (enabled)
        c.r.defer("-A FORWARD -i %s -p %s -m %s -d %s --dport %d:%d%s -j %s\n", wn, p, p, x.c_str(), range->lo,
                  range->hi, translated_only(c), c.t.accept.c_str());
      else
        c.r.defer_drop("-A FORWARD -i %s -p %s -m %s -d %s --dport %d:%d -j %s\n", wn, p, p, x.c_str(), range->lo,
                       range->hi, c.t.drop.c_str());
    }
  }
}

// "forward_port%d": E>address:P:proto,state (ports may be "a-b": the first counts).
void upnp_mappings(Ctx& c) {
  const char* ifn = c.wan.empty() ? "br0" : c.wan.c_str();
  for (int n = 0; n < 50; ++n) {
    std::string key = nrv::format("forward_port%d", n);
    std::string_view v = nvram_safe_get(key);
    if (v.empty()) continue;
    auto gt = v.find('>');
    auto colon = gt == v.npos ? v.npos : v.find(':', gt + 1);
    auto s3 = colon == v.npos ? v.npos : v.find_first_of(":,", colon + 1);
    auto s4 = s3 == v.npos ? v.npos : v.find_first_of(":,", s3 + 1);
    if (s4 == v.npos) {
      skip(key, v, "missing separators");
      continue;
    }
    auto s5 = v.find_first_of(":,", s4 + 1);
    std::string_view ext = v.substr(0, gt), addr = v.substr(gt + 1, colon - gt - 1);
    std::string_view port = v.substr(colon + 1, s3 - colon - 1), proto_s = v.substr(s3 + 1, s4 - s3 - 1);
    std::string_view state = v.substr(s4 + 1, s5 == v.npos ? v.npos : s5 - s4 - 1);
    ext = ext.substr(0, ext.find('-'));
    port = port.substr(0, port.find('-'));
    auto e = port_of(key, ext);
    auto p = port_of(key, port);
    auto a = nrv::parse_ipv4(addr);
    auto proto = proto_of(key, proto_s);
    if (!e || !p || !proto) continue;
    if (!a) {
      skip(key, addr, "not an IPv4 address");
      continue;
    }
    unsigned host = ntohl(a->s_addr) & 0xff;
    if (host == 0 || host == 255 || c.lan_prefix.empty()) {
      skip(key, v, "no usable LAN host");
      continue;
    }
    std::string h = c.lan_prefix + std::to_string(host);
    bool enabled = state != "off";
    for (bool tcp : {true, false}) {
      if (tcp ? !has_tcp(*proto) : !has_udp(*proto)) continue;
      const char* pn = pname(tcp);
      if (enabled)
        c.r.addf("-A upnp", "-i %s -p %s -d %s --dport %d -j DNAT --to-destination %s:%d", ifn, pn, c.wan_addr.c_str(),
                 *e, h.c_str(), *p);
      // A disabled mapping's DROP goes to FORWARD after every accept: in the
      // upnp chain, jumped to first, it would also stop a forward to the
      // same host and port.
      if (enabled)
        c.r.defer("-A upnp -i %s -p %s -m %s -d %s --dport %d%s -j %s\n", ifn, pn, pn, h.c_str(), *p,
                  translated_only(c), c.t.accept.c_str());
      else
        c.r.defer_drop("-A FORWARD -i %s -p %s -m %s -d %s --dport %d -j %s\n", ifn, pn, pn, h.c_str(), *p,
                       c.t.drop.c_str());
    }
  }
}

}  // namespace

void build_forwards(Ctx& c) {
  if (nvram_matchi("upnp_enable", 1)) upnp_mappings(c);
  if (c.wan.empty()) {
    if (*nvram_safe_get("forward_spec") || *nvram_safe_get("forward_port"))
      nrv_loginfo("firewall", "no WAN interface: port forwards left out");
    return;
  }
  forward_specs(c);
  forward_ranges(c);
}

// Aliases are numbered by the entry's place in "forward_ip", so that the
// walk that removes them finds the same names.
void one_to_one_nat(Ctx& c, bool snat) {
  if (c.wan.empty()) return;
  int n = -1;
  for (auto w : nrv::words(nvram_safe_get("forward_ip"))) {
    ++n;
    auto f = fields_of("forward_ip", w, 4);
    if (f.empty() || !name_ok("forward_ip", f[0])) continue;
    auto ext = ipv4_of("forward_ip", f[2]);
    auto in = ipv4_of("forward_ip", f[3]);
    if (!ext || !in) continue;
    bool enabled = f[1] != "off";
    if (snat) {
      if (enabled) c.r.addf("-A POSTROUTING", "-o %s -s %s -j SNAT --to-source %s", c.wan.c_str(), in->c_str(), ext->c_str());
      continue;
    }
    if (enabled) {
      std::string alias = c.wan + ":" + std::to_string(n);
      if (alias.size() <= 15) c.r.ifups.push_back(Rules::IfUp{alias, *ext, "255.255.255.255"});
      c.r.addf("-A PREROUTING", "-i %s -d %s -j DNAT --to-destination %s", c.wan.c_str(), ext->c_str(), in->c_str());
    }
    if (enabled)
      c.r.defer("-A FORWARD -i %s -d %s -j %s\n", c.wan.c_str(), in->c_str(), c.t.accept.c_str());
    else
      c.r.defer_drop("-A FORWARD -i %s -d %s -j %s\n", c.wan.c_str(), in->c_str(), c.t.drop.c_str());
  }
}

namespace {

// The aliases the last load put on the WAN, one label a line: an entry
// removed from "forward_ip" since then is no longer in the list, and its
// address must still go.
constexpr const char* kAliasRecord = "/tmp/.fw_aliases";

std::vector<std::string> recorded_aliases() {
  std::vector<std::string> out;
  std::string text = nrv::read_file(kAliasRecord).value_or("");
  for (auto label : nrv::split_fields(text, "\n")) {
    auto colon = label.find(':');
    if (colon != std::string_view::npos && nrv::valid_ifname(label.substr(0, colon)) && label.size() <= 15)
      out.emplace_back(label);
  }
  return out;
}

void remove_alias(const std::string& label) { ifconfig(label.c_str(), 0, nullptr, nullptr); }

}  // namespace

void retire_aliases(const std::vector<Rules::IfUp>& ifups) {
  std::set<std::string> now;
  std::string record;
  for (const auto& i : ifups)
    if (i.name.find(':') != std::string::npos && now.insert(i.name).second) record += i.name + "\n";
  for (const auto& label : recorded_aliases())
    if (!now.count(label)) remove_alias(label);
  if (record.empty())
    nrv::remove_file(kAliasRecord);
  else
    nrv::write_file(kAliasRecord, record);
}

void clear_one_to_one_aliases(const std::string& wan) {
  std::set<std::string> labels;
  for (auto& label : recorded_aliases()) labels.insert(label);
  if (nrv::valid_ifname(wan)) {
    int n = 0;
    for ([[maybe_unused]] auto w : nrv::words(nvram_safe_get("forward_ip"))) {
      std::string alias = wan + ":" + std::to_string(n++);
      if (alias.size() <= 15) labels.insert(alias);
    }
  }
  for (const auto& label : labels) remove_alias(label);
  nrv::remove_file(kAliasRecord);
}

}  // namespace nrv::fw
