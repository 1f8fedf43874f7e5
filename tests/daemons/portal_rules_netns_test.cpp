// The captive portals' and proxies' own firewall rules with the real
// ruleset, inside a throwaway network namespace: `service firewall start`
// loads the ruleset (iptables-restore) and restarts wifidog, chilli and
// splashd, whose rules live in the tables it replaced; privoxy and tor add
// theirs. Every rule is in the kernel once, also after a second firewall
// run, and the stops take them away. The daemons are stand-ins that stay up
// (chilli's runs its ip-up script on the tunnel device as chilli does, and
// its ip-down script when stopped).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::sh;
using nrv::test::TempRoot;

constexpr const char* kStayUp = "#!/bin/sh\nexec >/dev/null 2>&1\ntrap 'exit 0' TERM\nwhile :; do sleep 0.1; done\n";
constexpr const char* kChilli =
    "#!/bin/sh\nexec >/dev/null 2>&1\nfor a; do conf=$a; done\n"
    "up=$(sed -n 's/^ipup //p' \"$conf\"); down=$(sed -n 's/^ipdown //p' \"$conf\")\n"
    "DEV=tun0 /bin/sh \"$up\"\ntrap 'DEV=tun0 /bin/sh \"$down\"; exit 0' TERM\nwhile :; do sleep 0.1; done\n";

// How often each rule is in the kernel (iptables -S form).
std::string counts(const std::vector<std::pair<const char*, std::string>>& rules) {
  const std::string filter = sh("iptables -S"), nat = sh("iptables -t nat -S");
  std::string out;
  for (const auto& [table, rule] : rules) {
    const std::string& text = std::string(table) == "nat" ? nat : filter;
    int n = 0;
    for (size_t at = text.find(rule + "\n"); at != std::string::npos; at = text.find(rule + "\n", at + 1))
      if (at == 0 || text[at - 1] == '\n') ++n;
    out += std::to_string(n) + " " + table + " " + rule + "\n";
  }
  return out;
}

std::string expect(const std::vector<std::pair<const char*, std::string>>& rules, int n) {
  std::string out;
  for (const auto& [table, rule] : rules) out += std::to_string(n) + " " + table + " " + rule + "\n";
  return out;
}

TEST(PortalRulesNetns, LoadWithTheRulesetOnceAndGoWithTheirDaemons) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  for (const char* d : {"privoxy", "tor", "wifidog", "nodogsplash"}) root.write(std::string("/bin/") + d, kStayUp, 0755);
  root.write("/bin/chilli", kChilli, 0755);
  for (const char* tool : {"insmod", "rmmod", "modprobe", "wrtbwmon", "ip6tables"})
    root.write(std::string("/bin/") + tool, "#!/bin/sh\nexit 0\n", 0755);
  root.write("/etc/privoxy/.keep", "");
  root.write("/tmp/.keep", "");
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"},
           {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
           {"http_lanport", "80"}, {"ipv6_enable", "0"},
           {"privoxy_enable", "1"}, {"privoxy_transp_enable", "1"},
           {"tor_enable", "1"}, {"tor_transparent", "1"}, {"tor_relay", "1"},
           {"wd_enable", "1"}, {"wd_iface", "br0"}, {"wd_hostname", "198.51.100.10"}, {"wd_path", "/"},
           {"chilli_enable", "1"}, {"chilli_interface", "wlan0"}, {"chilli_net", "192.168.182.0/24"},
           {"chilli_radius", "198.51.100.20"}, {"chilli_pass", "radsecret"}, {"chilli_url", "https://portal.example.org/"},
           {"ND_enable", "1"}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env = {{"PATH", root.at("/bin") + ":" + std::string(getenv("PATH"))}};
  const std::vector<std::pair<const char*, std::string>> portal = {
      {"filter", "-A FORWARD -d 198.51.100.10/32 -i br0 -j ACCEPT"},
      {"filter", "-A INPUT -i tun0 -j ACCEPT"},
      {"filter", "-A FORWARD -i tun0 -j ACCEPT"},
      {"filter", "-A FORWARD -o tun0 -j ACCEPT"},
      {"filter", "-A INPUT ! -s 192.168.182.0/24 -i wlan0 -j DROP"},
      {"nat", "-A POSTROUTING -s 192.168.182.0/24 -o eth0 -j SNAT --to-source 203.0.113.2"},
  };
  const std::vector<std::pair<const char*, std::string>> proxies = {
      {"nat", "-A PREROUTING ! -d 192.168.1.1/32 -p tcp -m tcp --dport 80 -j DNAT --to-destination 192.168.1.1:8118"},
      {"nat", "-A PREROUTING -d 203.0.113.2/32 -p tcp -m tcp --dport 80 -j ACCEPT"},
      {"filter", "-A INPUT -d 203.0.113.2/32 ! -i lo -p tcp -m tcp --dport 80 -j DROP"},
      {"filter", "-A INPUT -i eth0 -p tcp -m tcp --dport 9001 -j ACCEPT"},
      {"nat", "-A PREROUTING -s 192.168.1.0/24 -p tcp -m state --state NEW -j DNAT --to-destination 192.168.1.1:9040"},
  };
  EXPECT_IN_NETNS([&] {
    sh("ip link add eth0 type veth peer name eth0p && ip link add br0 type bridge && "
       "ip link add wlan0 type veth peer name wlan0p && ip tuntap add tun0 mode tun && "
       "ip addr add 203.0.113.2/24 dev eth0 && ip addr add 192.168.1.1/24 dev br0 && "
       "for i in eth0 eth0p br0 wlan0 wlan0p tun0; do ip link set $i up; done");
    auto svc = [&](std::vector<std::string> args) {
      auto r = nrv::test::run_service(args, env);
      NS_CHECK_EQ(r.status, 0);
    };
    svc({"firewall", "start"});
    NS_CHECK(sh("iptables -S INPUT").find("-A INPUT") != std::string::npos);  // the ruleset is in
    svc({"privoxy", "start"});
    svc({"tor", "start"});
    NS_CHECK_EQ(counts(portal), expect(portal, 1));
    NS_CHECK_EQ(counts(proxies), expect(proxies, 1));
    // A second run replaces the tables: the portals' rules come back once.
    svc({"firewall", "start"});
    NS_CHECK_EQ(counts(portal), expect(portal, 1));
    for (const char* row : {"chilli", "wifidog", "splashd", "privoxy", "tor"}) svc({row, "stop"});
    // chilli's own rules went with its ip-down script; wifidog's FORWARD rule
    // and the proxies' rules with their stops.
    NS_CHECK_EQ(counts(portal), expect(portal, 0));
    NS_CHECK_EQ(counts(proxies), expect(proxies, 0));
    for (const char* d : {"chilli", "wifidog", "nodogsplash", "privoxy", "tor"}) NS_CHECK_EQ(pidof(d), -1);
  });
}

}  // namespace
