// Hostile settings: each case adds one bad value to a clean baseline. The
// ruleset must come out exactly as the baseline's (the bad entry skipped,
// the rest kept), load for real, hold no unconditional ACCEPT in INPUT or
// FORWARD, and the log must name the key.
#include <gtest/gtest.h>

#include <sstream>

#include "store/nvram.h"
#include "support/fw_support.h"
#include "support/testenv.h"

namespace {

namespace tfw = nrv::test::fw;
using Settings = std::vector<std::pair<std::string, std::string>>;

const Settings kBaseline = {
    {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
    {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"sshd_port", "22"},
    {"forward_spec", "web>on>tcp>8080>192.168.1.20>80 dns>on>udp>5353>192.168.1.21>53"},
    {"forward_port", "games>on>both>6000>6010>192.168.1.30"},
    {"forward_ip", "one>on>203.0.113.10>192.168.1.40"},
    {"upnp_enable", "1"}, {"forward_port0", "8000>192.168.1.22:8000,tcp,on"},
    {"static_route", "10.9.0.0:255.255.0.0:192.168.1.254:0:br0:1"},
};

const std::map<std::string, std::string> kEnv = {
    {"ifaces", "lo eth0 br0"}, {"bridges", "br0"}, {"wan", "eth0"}, {"wan_addr", "203.0.113.2"}};

struct Hostile {
  const char* what;
  Settings extra;  // appended to a list of the baseline, or set
  bool append;     // append the value to the baseline's list
  const char* key_logged;
};

const Hostile kCases[] = {
    {"newline in a port", {{"forward_spec", "evil>on>tcp>8081\n-A FORWARD -j ACCEPT\n>192.168.1.20>80"}}, true, "forward_spec"},
    {"tabs between fields", {{"forward_spec", "evil>on>tcp>8082\t-j\tACCEPT>192.168.1.20>80"}}, true, "forward_spec"},
    {"quotes in a name", {{"forward_spec", "ev\"il'>on>tcp>8083>192.168.1.20>83"}}, true, "forward_spec"},
    {"port 70000", {{"forward_spec", "big>on>tcp>70000>192.168.1.20>80"}}, true, "forward_spec"},
    {"range 5:3", {{"forward_port", "rev>on>tcp>5>3>192.168.1.30"}}, true, "forward_port"},
    {"rule text as a source", {{"forward_spec", "src>on>tcp>8084>192.168.1.20>80>5 -j ACCEPT"}}, true, "forward_spec"},
    {"rule text as an address", {{"forward_ip", "two>on>5\t-j\tACCEPT>192.168.1.41"}}, true, "forward_ip"},
    {"rule text as the DMZ host", {{"dmz_enable", "1"}, {"dmz_ipaddr", "5 -j ACCEPT"}}, false, "dmz_ipaddr"},
    {"quote in a UPnP port", {{"forward_port1", "8001>192.168.1.22:80\",tcp,on"}}, false, "forward_port1"},
    {"address 256 in a UPnP mapping", {{"forward_port2", "8002>192.168.1.256:80,tcp,on"}}, false, "forward_port2"},
    {"rule text as the web WAN port", {{"remote_management", "1"}, {"http_wanport", "8080 -j ACCEPT"}}, false, "http_wanport"},
    {"newline in the ssh port",
     {{"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "2222"}, {"sshd_port", "22\n-A INPUT -j ACCEPT"}},
     false, "sshd_port"},
    {"IPv4-mapped IPv6 source", {{"forward_spec", "m>on>tcp>8085>192.168.1.20>80>::ffff:203.0.113.50"}}, true,
     "forward_spec"},
    {"IPv6 loopback source", {{"forward_spec", "l>on>tcp>8086>192.168.1.20>80>::1"}}, true, "forward_spec"},
    {"source after an empty field", {{"forward_spec", "e>on>tcp>8087>192.168.1.20>80>:203.0.113.50"}}, true,
     "forward_spec"},
    {"quote in an interface name", {{"no_firewall_if", "br\"1"}}, false, "no_firewall_if"},
    {"wildcard interface", {{"no_firewall_if", "e+"}}, false, "no_firewall_if"},
    {"web LAN port that is no port", {{"http_lanport", "80x"}}, false, "http_lanport"},
    {"static route with shifted fields", {{"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:eth1:1:"}}, true, "static_route"},
    {"option as an interface", {{"tvnicfrom", "-j"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicaddr", "10.1.1.1"}},
     false, "tvnicfrom"},
};

Settings with(const Hostile& h) {
  Settings s = kBaseline;
  for (const auto& [k, v] : h.extra) {
    bool done = false;
    for (auto& [bk, bv] : s)
      if (bk == k) {
        bv = h.append ? bv + " " + v : v;
        done = true;
      }
    if (!done) s.emplace_back(k, v);
  }
  return s;
}

nrv::fw::Rules generate(const Settings& s) {
  tfw::apply_settings(s);
  return nrv::fw::generate(tfw::env_of(kEnv));
}

TEST(HostileSettings, BadEntryIsSkippedAndTheRestStands) {
  std::string baseline;
  {
    nrv::test::TempRoot root;
    baseline = generate(kBaseline).text;
  }
  ASSERT_NE(baseline.find("-A POSTROUTING -s 10.9.0.0/16 -o eth0 -j SNAT --to-source 203.0.113.2"), std::string::npos);
  bool netns = nrv::test::can_use_netns();
  for (const auto& h : kCases) {
    SCOPED_TRACE(h.what);
    nrv::test::TempRoot root;
    nrv::fw::Rules r = generate(with(h));
    EXPECT_EQ(r.text, baseline);
    EXPECT_NE(root.log().find(std::string("skipping ") + h.key_logged), std::string::npos) << root.log();
    if (!netns) continue;
    tfw::Load l = tfw::load_in_netns("legacy", r.text);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_FALSE(tfw::unconditional_accept(l.save)) << l.save;
  }
  if (!netns) GTEST_SKIP() << "rulesets compared; loading them needs root and network namespaces";
}

// Device names come from the kernel but may still read as an option or open
// a quote: such interfaces get no rules, the others keep theirs.
TEST(HostileSettings, InterfaceNamesThatCannotStandInARuleAreLeftOut) {
  nrv::test::TempRoot root;
  tfw::apply_settings(kBaseline);
  auto env = kEnv;
  env["ifaces"] = "lo eth0 br0 -j a\"b br+ br1";
  env["bridges"] = "br0 -j a\"b br+ br1";
  std::string text = nrv::fw::generate(tfw::env_of(env)).text;
  EXPECT_NE(text.find("-A INPUT -i br1 -j ACCEPT"), std::string::npos) << text;
  EXPECT_EQ(text.find("-i -j"), std::string::npos) << text;
  EXPECT_EQ(text.find("a\"b"), std::string::npos) << text;
  EXPECT_EQ(text.find('+'), std::string::npos) << "a '+' in a name is a wildcard\n" << text;
}

// A LAN or WAN name no rule can carry leaves it out of every rule, and says
// so under its key; a '+' would make the name a wildcard.
TEST(HostileSettings, UnusableLanAndWanNamesAreLogged) {
  nrv::test::TempRoot root;
  tfw::apply_settings(kBaseline);
  nvram_set("lan_ifname", "+");
  nvram_set("wan_ifname", "eth+");
  EXPECT_EQ(nrv::fw::firewall_wan(), "");
  std::string text = nrv::fw::generate(tfw::env_of(kEnv)).text;
  EXPECT_EQ(text.find('+'), std::string::npos) << text;
  EXPECT_NE(root.log().find("skipping lan_ifname: not an interface name"), std::string::npos) << root.log();
  EXPECT_NE(root.log().find("skipping wan_ifname: not an interface name: the WAN is left out"), std::string::npos)
      << root.log();
}

}  // namespace
