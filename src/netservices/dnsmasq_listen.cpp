// The first line of "/tmp/dnsmasq.conf": where dnsmasq answers. Items are
// collected and joined with commas, so a comma stands between every two items
// and nowhere else, and an item is listed once.
#include <algorithm>

#include "netservices/dnsmasq_sections.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::dns {
namespace {

struct Items {
  std::vector<std::string> list;
  void add(const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  }
};

// Interfaces other than the uplink and the LAN that have an address of
// their own in the settings: name and address.
std::vector<std::pair<std::string, std::string>> other_interfaces(const DnsmasqEnv& env, const std::string& lan_if) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& ifname : env.interfaces) {
    if (ifname == env.wan_face || ifname == lan_if) continue;
    auto a = parse_ipv4(nvram_nget("%s_ipaddr", ifname.c_str()));
    if (!a || a->s_addr == 0) continue;
    if (!valid_ifname_item(ifname)) {
      log_bad(safe_text(ifname) ? ifname + "_ipaddr" : std::string("an interface"),
              "name dnsmasq cannot read, not listened on");
      continue;
    }
    out.emplace_back(ifname, ipv4_text(*a));
  }
  return out;
}

// Comma-separated items of a free setting, each checked by `canonical`
// (which returns "" for a bad item).
void add_list_key(Items& items, const char* key, std::string (*canonical)(std::string_view)) {
  if (!nvram_exists(key)) return;
  for (auto item : split_fields(nvram_safe_get(key), ",")) {
    if (item.empty()) continue;
    std::string c = canonical(item);
    if (c.empty())
      log_bad(key, "ignoring bad item");
    else
      items.add(c);
  }
}

std::string ifname_item(std::string_view s) { return valid_ifname_item(s) ? std::string(s) : std::string(); }
std::string address_item(std::string_view s) { return canonical_ip(s); }

}  // namespace

void write_listen(std::string& out, const DnsmasqEnv& env, const Common& c) {
  const bool on_lan = c.on_lan;
  const bool ipv6 = nvram_matchi("ipv6_enable", 1);
  const std::string& lan_if = c.lan_if;
  auto ipv6_of = [&](const std::string& ifname) {
    return env.ipv6_of && !ifname.empty() ? canonical_ip(env.ipv6_of(ifname)) : std::string();
  };
  Items items;
  bool by_address = false;

  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
    const char* key = nvram_matchi("hotss_enable", 1) ? "hotss_interface" : "chilli_interface";
    std::string portal = checked(key, valid_ifname_item);
    items.add(portal);
    if (on_lan && portal != lan_if) items.add(lan_if);
  } else if (nvram_matchi("pptpd_enable", 1)) {
    by_address = true;
    items.add("127.0.0.1");
    if (on_lan) {
      items.add(c.lan_ip);
      if (ipv6) items.add(ipv6_of(lan_if));
    }
    for (const auto& [name, addr] : other_interfaces(env, lan_if)) items.add(addr);
    add_list_key(items, "dnsmasq_addlisten", address_item);
  } else {
    if (on_lan) items.add(lan_if);
    for (const auto& [name, addr] : other_interfaces(env, lan_if)) items.add(name);
    add_list_key(items, "dnsmasq_addif", ifname_item);
    add_list_key(items, "dnsmasq_addifvpn", ifname_item);
  }

  // Extra DHCP scopes, in the form the line already has.
  for (const Scope& s : c.scopes) {
    if (by_address) {
      items.add(s.address);
      if (ipv6) items.add(ipv6_of(s.ifname));
    } else {
      items.add(s.ifname);
    }
  }

  // Never an empty list: the loopback, where the router asks itself, at least.
  if (items.list.empty()) items.add(by_address ? "127.0.0.1" : "lo");
  out += by_address ? "listen-address=" : "interface=";
  for (size_t i = 0; i < items.list.size(); ++i) {
    if (i) out += ',';
    out += items.list[i];
  }
  out += '\n';
}

}  // namespace nrv::dns
