// tor: the anonymity relay and transparent proxy for the LAN.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/deps.h"
#include "daemons/family.h"
#include "platform/net/ifaddr.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/flash.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// The router's global IPv6 address for the relay, "" when it has none: of
// the tunnel with a 6in4 tunnel, of the uplink with native IPv6, else of the
// LAN (a delegated prefix, 6to4, 6rd).
std::string relay_ipv6() {
  if (!nvram_matchi("ipv6_enable", 1)) return {};
  std::string ifname = nvram_match("ipv6_typ", "ipv6in4")      ? std::string("ip6tun")
                       : nvram_match("ipv6_typ", "ipv6native") ? safe_get_wan_face()
                                                               : std::string(nvram_safe_get("lan_ifname"));
  if (!nrv::valid_ifname(ifname)) return {};
  auto a = nrv::parse_ipv6(getifaddr(ifname, AF_INET6));
  // Global unicast is 2000::/3; link-local and unique-local addresses are not.
  if (!a || (a->s6_addr[0] & 0xe0) != 0x20) return {};
  return nrv::ipv6_text(*a);
}

bool nickname_ok(std::string_view v) { return v.size() <= 19 && nrv::valid_word(v, ""); }
bool address_ok(std::string_view v) { return nrv::parse_ipv4(v) || nrv::valid_hostname(v); }

int write_torrc(std::string& text) {
  const std::string lan = nvram_safe_get("lan_ipaddr");
  if (!nrv::parse_ipv4(lan)) {
    nrv_loginfo("tor", "lan_ipaddr refused: not a valid value");
    return -1;
  }
  text += "Log notice syslog\n";
  if (nvram_matchi("tor_relayonly", 1))
    text += "SocksPort 0\n";
  else
    text += "SocksPort 9050\nSocksPort " + lan + ":9050\n";
  text += "RunAsDaemon 1\n";
  if (nvram_matchi("use_crypto", 1)) text += "HardwareAccel 1\nAccelName devcrypto\n";
  // Optional values, each parsed by its type; a bad one is left out.
  const struct {
    const char* fmt;
    const char* key;
    bool (*ok)(std::string_view);
  } opts[] = {{"Address %s\n", "tor_address", address_ok},
              {"Nickname %s\n", "tor_id", nickname_ok},
              {"RelayBandwidthRate %s\n", "tor_bwrate", [](std::string_view v) { return nrv::parse_number(v, 0, 1LL << 40).has_value(); }},
              {"RelayBandwidthBurst %s\n", "tor_bwburst", [](std::string_view v) { return nrv::parse_number(v, 0, 1LL << 40).has_value(); }}};
  for (const auto& o : opts) {
    std::string v = nvram_safe_get(o.key);
    if (v.empty()) continue;
    if (!o.ok(v)) {
      nrv_loginfo("tor", "%s refused: not a valid value", o.key);
      continue;
    }
    text += nrv::format(o.fmt, v.c_str());
  }
  tor_rules(true);
  if (nvram_matchi("tor_relay", 1)) {
    text += "ORPort 9001\nExitRelay 1\n";
    // tor takes an IPv6 address in brackets before the port.
    if (std::string v6 = relay_ipv6(); !v6.empty()) text += "ORPort [" + v6 + "]:9001\nIPv6Exit 1\n";
  }
  if (nvram_matchi("tor_dir", 1)) {
    text += "DirPort 9030\n";
  }
  if (nvram_matchi("tor_bridge", 1)) text += "BridgeRelay 1\n";
  text += "VirtualAddrNetworkIPv4 10.192.0.0/10\nAutomapHostsOnResolve 1\n";
  text += "TransPort " + lan + ":9040\nDNSPort " + lan + ":5353\n";
  // Country codes each in braces ("{de},{ch}"), and StrictNodes on a line of
  // its own: tor reads "{de,ch} StrictNodes 1" as one malformed list.
  if (nvram_default_match("tor_strict", "1", "0")) {
    bool any = false;
    for (auto [line, key] : {std::pair{"EntryNodes", "tor_entry"}, std::pair{"ExitNodes", "tor_exit"}}) {
      std::string_view v = nvram_safe_get(key);
      if (v.empty()) continue;
      std::string set;
      bool ok = v.size() <= 255;
      for (std::string_view cc : nrv::split_fields(v, ",")) {
        ok = ok && cc.size() == 2 && nrv::valid_word(cc, "");
        set += (set.empty() ? "{" : ",{") + std::string(cc) + "}";
      }
      if (!ok) {
        nrv_loginfo("tor", "%s refused: not a valid value", key);
        continue;
      }
      text += nrv::format("%s %s\n", line, set.c_str());
      any = true;
    }
    if (any) text += "StrictNodes 1\n";
  }
  // On flash the directory is kept across starts: it holds the relay's
  // identity keys, which a wipe would replace on every reload.
  const char* data = jffs_mounted() ? "/jffs/tor" : "/tmp/tor";
  if (!own_dir("tor", data, 0700)) return -1;
  text += "DataDirectory " + daemon_path(data) + "\n";
  return 0;
}

const Arg kTorArgs[] = {{Arg::kWord, "tor"}, {Arg::kWord, "--defaults-torrc"}, {Arg::kConfPath}};
const Member kTor{.name = "tor",
                  .enable_key = "tor_enable",
                  .enable_is_one = true,
                  .flags = kReload | kStopWhenDisabled,
                  .process = "tor",
                  .conf = "/tmp/torrc",
                  .write = write_torrc,
                  .args = kTorArgs};

// Whether the tables may hold one of tor's rules. One save tells, where a
// delete of each rule would cost a process per rule, also when none is
// there (a start and a stop of a disabled tor run on every uplink change).
// Unknown (a failed save, or commands recorded) counts as there.
bool tor_rules_present() {
  constexpr const char* kSave = "/tmp/.tor_rules";
  if (nrv::record_commands() || nrv::run_to_file({"iptables-save"}, "", kSave) != 0) return true;
  auto text = nrv::read_file(kSave);
  nrv::remove_file(kSave);
  if (!text) return true;
  for (const char* mark : {"--dport 9001 ", "--dport 9030 ", ":5353", ":9040"})
    if (text->find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace

// The WAN ports of the relay and its directory, and the transparent
// redirects of all LAN DNS and new TCP to tor: with tor gone they would cut
// the LAN off. Every copy is deleted; with `insert` those the settings ask
// for come back.
void tor_rules(bool insert) {
  const bool present = tor_rules_present();
  if (!insert && !present) return;
  const std::string wan = safe_get_wan_face();
  if (nrv::valid_ifname(wan))
    for (auto [port, key] : {std::pair{"9001", "tor_relay"}, std::pair{"9030", "tor_dir"}})
      replace_rule("", "INPUT", {"-p", "tcp", "-i", wan, "--dport", port, "-j", "ACCEPT"},
                   insert && nvram_matchi(key, 1), present);
  const std::string lan = nvram_safe_get("lan_ipaddr");
  if (!nrv::parse_ipv4(lan)) return;
  // The whole LAN is redirected, whatever its size (a /24 when the mask
  // does not parse).
  const int prefix = nrv::parse_netmask(nvram_safe_get("lan_netmask")).value_or(24);
  const std::string lan_net = lan + "/" + std::to_string(prefix);
  const bool transparent = insert && nvram_matchi("tor_transparent", 1);
  for (const char* port : {"53", "5353"})
    replace_rule("nat", "PREROUTING",
                 {"-p", "udp", "-s", lan_net, "--dport", port, "-j", "DNAT", "--to-destination", lan + ":5353"},
                 transparent, present);
  replace_rule("nat", "PREROUTING",
               {"-p", "tcp", "-s", lan_net, "-m", "state", "--state", "NEW", "-j", "DNAT", "--to-destination",
                lan + ":9040"},
               transparent, present);
}

}  // namespace nrv::daemons

int start_tor() { return nrv::daemons::start_member(nrv::daemons::kTor); }
int restart_tor() { return start_tor(); }
