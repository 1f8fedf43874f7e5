// zebra: the routing-protocol suite (OSPF, OSPFv3, BGP, RIP) under its
// supervisor, and quagga_writememory, which keeps the daemons' own files.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "daemons/family.h"
#include "daemons/routing.h"
#include "daemons/stops.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/net/net.h"
#include "router/wan.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// One protocol daemon: the word of "wk_mode" that selects it, its file and
// the settings that replace the generated file with the owner's own text.
struct Protocol {
  // This word goes to routing_mode(), so it has to match the spelling used in "wk_mode".
  const char* word;
  const char* daemon;
  const char* conf;
  const char* copt;  // "1": the text of `text_key` is the file
  const char* text_key;
  // Called only while `copt` is not "1". An empty result means the daemon is left out of this
  // start, not that it runs with an empty file.
  std::string (*generate)();
};

// Adds a "log file" line to zebra.conf and to each generated daemon file. A daemon file holding
// the owner's own text gets no such line.
bool logging() { return nvram_matchi("zebra_log", 1); }

// Returns a whole line with its newline, or nothing, so callers append it unconditionally. A bad
// name costs only this line: the rest of the configuration is still written and the daemon still
// starts.
std::string hostname_line() {
  const std::string name = nvram_safe_get("router_name");
  if (name.empty()) return {};
  if (!nrv::valid_hostname(name)) {
    nrv_loginfo("zebra", "router_name refused: not a valid host name");
    return {};
  }
  return "hostname " + name + "\n";
}

// The router's own networks: the LAN, the uplink while it has an address,
// and the segments of their own.
std::vector<nrv::Cidr> routed_networks() {
  // Shared by ospfd_conf() and bgpd_conf(), which turn each entry into one "network" line.
  std::vector<nrv::Cidr> out;
  auto add = [&](const char* ip, const char* mask) {
    auto a = nrv::parse_ipv4(ip);
    auto m = nrv::parse_netmask(mask);
    if (a && a->s_addr != 0 && m && *m > 0) out.push_back({nrv::network_of(*a, *m), *m});
  };
  add(nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_netmask"));
  if (wanactive(nvram_safe_get("wan_ipaddr"))) add(nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
  const std::string all = getIfLists();
  for (std::string_view name : nrv::split_words(all)) {
    const std::string i(name);
    // The LAN was added above. An interface whose "_bridged" setting is not "0" has no network of
    // its own to announce.
    if (i == nvram_safe_get("lan_ifname") || !nvram_nmatch("0", "%s_bridged", i.c_str())) continue;
    add(nvram_nget("%s_ipaddr", i.c_str()), nvram_nget("%s_netmask", i.c_str()));
  }
  return out;
}

// The LAN address serves as the router id, so without a valid one there is no configuration: the
// empty result makes start_zebra_daemons() skip ospfd.
std::string ospfd_conf() {
  auto lan = nrv::parse_ipv4(nvram_safe_get("lan_ipaddr"));
  if (!lan) {
    nrv_loginfo("zebra", "lan_ipaddr refused: not a valid value");
    return {};
  }
  std::string t = "router ospf\n passive-interface lo\n passive-interface br0:0\n";
  t += " ospf router-id " + nrv::ipv4_text(*lan) + "\n";
  t += " redistribute kernel metric-type 1\n redistribute connected metric-type 1\n redistribute static metric-type 1\n";
  for (const nrv::Cidr& n : routed_networks()) t += " network " + nrv::cidr_text(n) + " area 0.0.0.0\n";
  if (!nvram_matchi("ospfd_default_route", 1)) t += " no default-information originate\n";
  t += hostname_line();
  if (logging()) t += "log file /var/log/ospf.log\n";
  t += "!\nline vty\n!\n";
  return t;
}

// OSPFv3: the WDS links are passive, each with the cost the owner gave it.
// Interface settings follow the router block ("exit" leaves it).
std::string ospf6d_conf() {
  // This text is never empty, so with generated text ospf6d is started whenever its mode word is
  // selected, even when no WDS link qualifies.
  std::string t = "router ospf6\n redistribute kernel\n redistribute connected\n redistribute static\nexit\n!\n";
  const int radios = getdevicecount();
  for (int r = 0; r < radios; ++r) {
    for (int k = 1; k <= 10; ++k) {
      // An unset slot counts as disabled too. The comparison with "0" does not cover that case,
      // hence the second test for empty text.
      if (nvram_nmatch("0", "wlan%d_wds%d_enable", r, k) || nvram_nget("wlan%d_wds%d_enable", r, k)[0] == '\0') continue;
      const std::string ifname = nvram_nget("wlan%d_wds%d_if", r, k);
      if (!nrv::valid_ifname(ifname)) continue;
      t += "interface " + ifname + "\n ipv6 ospf6 passive\n";
      std::string_view cost = nvram_nget("wlan%d_wds%d_ospf", r, k);
      // A cost outside 1 to 65535 loses only its own line; the link stays passive and ospf6d uses
      // its default cost.
      if (nrv::parse_number(cost, 1, 65535)) t += " ipv6 ospf6 cost " + std::string(cost) + "\n";
      t += "exit\n!\n";
    }
  }
  t += hostname_line();
  if (logging()) t += "log file /var/log/ospf6.log\n";
  return t;
}

// Accepts the 32-bit AS range without 0. Unset and malformed values both give no number, but only
// a malformed one is logged, since an unset key is ordinary for the optional settings.
std::optional<long long> as_number(const char* key) {
  std::string_view v = nvram_safe_get(key);
  auto n = nrv::parse_number(v, 1, 4294967295LL);
  if (!n && !v.empty()) nrv_loginfo("zebra", "%s refused: not an AS number", key);
  return n;
}

// The router's own AS is the one required setting: without it the text is empty and bgpd is not
// started. A missing or refused neighbour still leaves a working file that announces the networks.
std::string bgpd_conf() {
  auto as = as_number("routing_bgp_as");
  if (!as) return {};
  std::string t = nrv::format("router bgp %lld\n", *as);
  for (const nrv::Cidr& n : routed_networks()) t += " network " + nrv::cidr_text(n) + "\n";
  const char* peer = nvram_safe_get("routing_bgp_neighbor_ip");
  auto peer_ip = nrv::parse_ipv4(peer);
  auto peer_as = as_number("routing_bgp_neighbor_as");
  if (peer_ip && peer_as) {
    // The neighbour exists once its remote AS is set; a local AS must differ
    // from both the router's and the neighbour's (FRR refuses it otherwise).
    const std::string ip = nrv::ipv4_text(*peer_ip);
    // This line has to come before the local-as line. With router AS 65001 and neighbour AS 65002,
    // a local AS of 65003 is written, while 65001 or 65002 is left out without a message.
    t += nrv::format(" neighbor %s remote-as %lld\n", ip.c_str(), *peer_as);
    if (auto local = as_number("routing_bgp_local_as"); local && *local != *as && *local != *peer_as)
      t += nrv::format(" neighbor %s local-as %lld\n", ip.c_str(), *local);
  } else if (*peer) {
    nrv_loginfo("zebra", "routing_bgp_neighbor_ip refused: not a valid value");
  }
  t += "!\naccess-list all permit any\n";
  t += hostname_line();
  if (logging()) t += "log file /var/log/bgpd.log\n";
  return t;
}

// A RIP direction: "0" off, else the versions sent or received ("1", "2", "1 2").
std::string rip_versions(const char* key) {
  std::string_view v = nvram_safe_get(key);
  if (v == "0" || v.empty()) return {};
  // One wrong word refuses the whole value: "1 3" gives the same empty result as "0", so
  // ripd_conf() treats that direction as off instead of using version 1 alone.
  for (std::string_view w : nrv::split_words(v))
    if (w != "1" && w != "2") {
      nrv_loginfo("zebra", "%s refused: not a RIP version", key);
      return {};
    }
  return std::string(v);
}

// False only when all four directions are exactly "0" and zebra_copt is not 1.
// start_zebra_daemons() asks this for the "router" mode alone, before any text is made.
bool rip_wanted() {
  for (const char* k : {"dr_lan_tx", "dr_lan_rx", "dr_wan_tx", "dr_wan_rx"})
    if (!nvram_match(k, "0")) return true;
  return nvram_matchi("zebra_copt", 1);
}

// Builds the file from three strings, because each side adds to sections that must stay apart: the
// distribute-lists belong inside the router block, and the interface blocks must follow it. A side
// without a valid interface name is left out of all three.
std::string ripd_conf() {
  const std::string lan = nvram_safe_get("lan_ifname");
  const std::string wan = safe_get_wan_face();
  struct Side {
    // A reference to `lan` or `wan` above, which must therefore stay alive and unchanged while
    // `sides` is in use.
    const std::string& ifname;
    const char* tx;
    const char* rx;
  } sides[] = {{lan, "dr_lan_tx", "dr_lan_rx"}, {wan, "dr_wan_tx", "dr_wan_rx"}};
  std::string router = "router rip\n", ifaces, lists;
  for (const Side& s : sides) {
    if (!nrv::valid_ifname(s.ifname)) continue;
    router += "  network " + s.ifname + "\n";
  }
  router += "redistribute connected\n";
  for (const Side& s : sides) {
    if (!nrv::valid_ifname(s.ifname)) continue;
    const std::string tx = rip_versions(s.tx), rx = rip_versions(s.rx);
    // A direction that is off is blocked by a list that denies everything. With dr_lan_tx "0" and
    // dr_lan_rx "2", the LAN gets "distribute-list private out" here and an interface block
    // holding only "receive version 2".
    if (tx.empty()) lists += "  distribute-list private out " + s.ifname + "\n";
    if (rx.empty()) lists += "  distribute-list private in  " + s.ifname + "\n";
    if (tx.empty() && rx.empty()) continue;
    ifaces += "interface " + s.ifname + "\n";
    if (!tx.empty()) ifaces += "  ip rip send version " + tx + "\n";
    if (!rx.empty()) ifaces += "  ip rip receive version " + rx + "\n";
    ifaces += "!\n";
  }
  std::string t = router + lists + "!\n" + ifaces;
  // The list is defined only when a distribute-list above names it.
  if (!lists.empty()) t += "access-list private deny any\n";
  t += hostname_line();
  if (logging()) t += "log file /var/log/ripd.log\n";
  return t;
}

// Table order is the order in which files are written and daemons are passed to watchquagga. The
// keys must agree with those in quagga_writememory(), or saved text would not be found at the next
// start.
const Protocol kProtocols[] = {
    {"ospf", "ospfd", "/tmp/ospfd.conf", "ospfd_copt", "ospfd_conf", ospfd_conf},
    {"ospf6", "ospf6d", "/tmp/ospf6d.conf", "ospf6d_copt", "ospf6d_conf", ospf6d_conf},
    {"bgp", "bgpd", "/tmp/bgpd.conf", "bgpd_copt", "bgpd_conf", bgpd_conf},
    {"router", "ripd", "/tmp/ripd.conf", "ripd_copt", "ripd_conf", ripd_conf},
};

// The log line is put in front of the owner's text as well. Returns 0 on success, as write_file()
// does.
int write_zebra_conf() {
  std::string t;
  if (logging()) t += "log file /var/log/zebra.log\n";
  if (nvram_matchi("zebra_copt", 1))
    t += nvram_safe_get("zebra_conf");  // the owner's own file
  else
    t += hostname_line() + "!\n";
  return nrv::write_file("/tmp/zebra.conf", t, 0600);
}

}  // namespace

// Stops the running suite first, so this also serves as a restart. Returns 0 when no daemon is to
// run. Returning -1 after a failed write leaves the suite stopped, with any files written so far
// still in place.
int start_zebra_daemons() {
  stop_zebra();
  // Only for the log message. `argv` is what is run; there "%s -d" is a single argument and needs
  // no quotes. Change the two together.
  std::string command = "watchquagga -dz -r '%s -d' zebra";
  std::vector<std::string> argv = {"watchquagga", "-dz", "-r", "%s -d", "zebra"};
  bool zebra_written = false;
  for (const Protocol& p : kProtocols) {
    if (!routing_mode(p.word)) continue;
    if (p.word == std::string_view("router") && !rip_wanted()) {
      std::fputs("zebra disabled.\n", stderr);
      continue;
    }
    // Owner's text is used as it stands, without checks. If it is empty, the daemon is skipped
    // just as when a generator gives nothing.
    std::string text;
    if (nvram_matchi(p.copt, 1))
      text = nvram_safe_get(p.text_key);
    else
      text = p.generate();
    if (text.empty()) continue;  // a refused setting, logged
    // zebra.conf is written with the first daemon that has text, so when every protocol is skipped
    // neither the file nor the supervisor appears.
    if (!zebra_written) {
      if (write_zebra_conf() != 0) return -1;
      zebra_written = true;
    }
    // The files may hold authentication keys of the protocols.
    if (nrv::write_file(p.conf, text, 0600) != 0) return -1;
    command += std::string(" ") + p.daemon;
    argv.emplace_back(p.daemon);
  }
  if (!zebra_written) return 0;
  nrv_loginfo("zebra", "(%s) successfully initiated", command.c_str());
  return nrv::run_argv(argv, nullptr, 0, nullptr, false) == 0 ? 0 : -1;
}

// Keeps the daemons' files, as their own "write memory" left them, in the
// settings; a file that is gone turns its copy off.
int quagga_writememory() {
  const struct {
    const char* path;
    const char* text_key;
    const char* copt;
  } files[] = {{"/tmp/zebra.conf", "zebra_conf", "zebra_copt"},
               {"/tmp/ospfd.conf", "ospfd_conf", "ospfd_copt"},
               {"/tmp/ospf6d.conf", "ospf6d_conf", "ospf6d_copt"},
               {"/tmp/bgpd.conf", "bgpd_conf", "bgpd_copt"},
               {"/tmp/ripd.conf", "ripd_conf", "ripd_copt"}};
  for (const auto& f : files) {
    // Setting the copy flag to "1" makes the next start use this saved text instead of generating
    // it. From then on, changes to settings such as the LAN address or an AS number no longer
    // reach that daemon's file.
    if (auto text = nrv::read_file(f.path)) {
      nvram_set(f.text_key, *text);
      nvram_set(f.copt, "1");
    } else {
      nvram_set(f.copt, "0");
      nvram_unset(f.text_key);
    }
  }
  // One commit covers the changes to all five files.
  return nvram_async_commit();
}

}  // namespace nrv::daemons

int start_zebra() { return nrv::daemons::start_zebra_daemons(); }
int start_quagga_writememory() { return nrv::daemons::quagga_writememory(); }
