// Random settings, real dnsmasq: a few hundred combinations of LAN ranges and
// masks, extra scopes, interface names (the kernel's and hostile ones), host
// names and static leases. Every generated file must pass `dnsmasq --test`:
// no value may take the whole DNS and DHCP service down.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "netservices/dnsmasq_conf.h"
#include "store/nvram.h"
#include "support/dnsmasq_check.h"
#include "support/testenv.h"

namespace {

// Draws 300 random combinations of settings, builds a configuration from each and lets the real
// dnsmasq check it. Gen supplies single values, combination() joins them into settings with a
// matching interface list, and the test stores these, builds the file and runs the check. Every
// draw comes from the one engine in Gen, so adding, removing or moving a draw changes all values
// after it. The fixed seed repeats a run only with the same compiler and standard library, which
// are free to choose the distribution's algorithm and the evaluation order of arguments.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}
  int num(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return num(1, 100) <= percent; }
  // Returns a reference into `v`, so a caller passing a temporary vector must copy the element
  // within the same expression, as the callers here do. `v` must not be empty: the range would
  // become 0 to -1.
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(num(0, static_cast<int>(v.size()) - 1))];
  }

  // Names a kernel gives or accepts, among them ones dnsmasq reads as
  // something else, and random ones over printable characters.
  std::string ifname() {
    static const std::vector<std::string> kNames = {
        "br0",  "br1", "eth2",   "eth3", "wlan0.1", "wlan1.2", "vlan10", "guest-1", "lan_x", "x.1", "1x",
        "eth\"2", "42", "0",    "cafe", "a.b",     "e*",      "b'q",    "a\\b",    "br+",   "ab",  "0x1a"};
    if (chance(70)) return pick(kNames);
    static const std::string kChars = "abcdefxyz0123456789.-_@+*\"'\\$;!%^&()[]{}<>|~?#=,";
    std::string s;
    // One to eight characters: never empty, and below Linux's limit of 15 for an interface name.
    for (int i = num(1, 8); i > 0; --i) s += kChars[static_cast<size_t>(num(0, static_cast<int>(kChars.size()) - 1))];
    return s;
  }
  std::string hostname() {
    // "s p" holds the separator of "static_leases", so it cuts its own entry in two.
    static const std::vector<std::string> kNames = {"nas", "printer", "tv-1", "a", "x_y", "9host", "-bad", "a..b", "ok.lan",
                                                    "q\"", "s p", "verylonghostnamepart-0123456789"};
    return pick(kNames);
  }
  std::string mac() {
    if (chance(10)) return pick(std::vector<std::string>{"00:11:22:33:44", "zz:11:22:33:44:55", ""});
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", num(0, 255), num(0, 255), num(0, 255), num(0, 255),
                  num(0, 255), num(0, 255));
    return b;
  }
  // The empty lease is listed twice to come up in 2 of 8 draws.
  std::string lease() { return pick(std::vector<std::string>{"", "", "60", "1440", "0", "abc", "999999", "-5"}); }
  static std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
           std::to_string(a & 255);
  }
  // An address near `net`, sometimes outside it.
  std::string near(uint32_t net) { return dotted(net + static_cast<uint32_t>(num(0, 600))); }
  uint32_t network(int prefix) {
    static const std::vector<uint32_t> kBases = {0x0a000000u, 0xac100000u, 0xc0a80000u};
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its mask separately.
    uint32_t mask = prefix ? ~0u << (32 - prefix) : 0;
    return (pick(kBases) | static_cast<uint32_t>(num(0, 0xffff)) << 8) & mask;
  }
  static std::string mask_text(int prefix) { return dotted(prefix ? ~0u << (32 - prefix) : 0); }

 private:
  std::mt19937 rng_;
};

struct Combination {
  std::vector<std::pair<std::string, std::string>> settings;
  nrv::dns::DnsmasqEnv env;
};

Combination combination(Gen& g) {
  Combination c;
  auto set = [&](const std::string& k, const std::string& v) { c.settings.emplace_back(k, v); };
  c.env.interfaces = {"lo", "eth0"};
  c.env.wan_face = "eth0";
  // Repeating 24 gives it 3 chances in 12. With prefix 32 the LAN address set below, network plus
  // one, already lies outside its own network.
  int lan_prefix = g.pick(std::vector<int>{8, 16, 20, 23, 24, 24, 24, 25, 27, 30, 31, 32});
  uint32_t lan_net = g.network(lan_prefix);
  std::string lan_if = g.chance(85) ? "br0" : g.ifname();
  c.env.interfaces.push_back(lan_if);
  set("lan_proto", g.chance(90) ? "dhcp" : "static");
  set("lan_ifname", lan_if);
  set("lan_ipaddr", Gen::dotted(lan_net + 1));
  set("lan_netmask", Gen::mask_text(lan_prefix));
  set("lan_domain", g.pick(std::vector<std::string>{"", "lan", "home.arpa", "bad domain"}));
  set("dhcp_start", g.near(lan_net));
  set("dhcp_num", std::to_string(g.pick(std::vector<int>{1, 50, 100, 157, 200, 254, 300, 5000, 70000})));
  set("dhcp_lease", g.lease());
  if (g.chance(15)) set("dhcpfwd_enable", "1");
  if (g.chance(15)) set("pptpd_enable", "1");
  if (g.chance(15)) set("dns_dnsmasq", "0");
  if (g.chance(10)) set("dnsmasq_addif", g.ifname() + "," + g.ifname());
  if (g.chance(10)) {
    set("ipv6_enable", "1");
    set("dnsipv6_enable", "1");
    set("dnsipv6_interfaces", g.ifname() + " " + lan_if);
    set("dnsipv6_range_start", "1000");
    set("dnsipv6_range_end", "1fff");
  }

  int scopes = g.num(0, 4);
  std::string mdhcpd;
  for (int i = 0; i < scopes; ++i) {
    std::string ifname = g.ifname();
    int prefix = g.pick(std::vector<int>{16, 24, 24, 25, 26, 28, 30});
    uint32_t net = g.network(prefix);
    set(ifname + "_ipaddr", Gen::dotted(net + 1));
    set(ifname + "_netmask", Gen::mask_text(prefix));
    c.env.interfaces.push_back(ifname);
    // An entry reads like "eth2>On>50>20>60", and three in ten lack the lease field. Start and
    // count may exceed 255, and a random name may itself contain ">", which shifts the fields
    // after it.
    mdhcpd += (i ? " " : "") + ifname + ">" + (g.chance(80) ? "On" : "Off") + ">" + std::to_string(g.num(0, 300)) + ">" +
              std::to_string(g.num(0, 400)) + (g.chance(70) ? ">" + g.lease() : "");
  }
  if (scopes) {
    set("mdhcpd_count", std::to_string(scopes));
    set("mdhcpd", mdhcpd);
  }

  int leases = g.num(0, 20);
  std::string list;
  for (int i = 0; i < leases; ++i)
    list += (i ? " " : "") + g.mac() + "=" + g.hostname() + "=" + g.near(lan_net) + "=" + g.lease();
  if (leases) {
    set("static_leasenum", std::to_string(leases));
    set("static_leases", list);
  }
  return c;
}

std::string shown(const Combination& c) {
  std::ostringstream out;
  for (const auto& [k, v] : c.settings) out << "  " << k << "=" << v << "\n";
  return out.str();
}

TEST(DnsmasqProperty, EveryRandomCombinationPassesDnsmasqTest) {
  if (!nrv::test::have_dnsmasq()) GTEST_SKIP() << "dnsmasq (package dnsmasq-base) is not installed";
  Gen g(20240615);
  const int runs = 300;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    nrv::test::TempRoot root;
    // Many settings are set only by chance, so leftovers of the previous combination would
    // otherwise leak into this one.
    nvram_clear();
    Combination c = combination(g);
    for (const auto& [k, v] : c.settings) nvram_set(k, v);
    std::string conf = nrv::dns::build_dnsmasq_conf(c.env).text;
    std::string out = nrv::test::dnsmasq_test(conf, root);
    if (out.find("syntax check OK") != std::string::npos) continue;
    // Only the first three failures are printed in full. The loop goes on counting, so the final
    // check reports the total.
    if (++failed <= 3) ADD_FAILURE() << "combination " << i << ":\n" << shown(c) << "dnsmasq: " << out << "file:\n" << conf;
  }
  EXPECT_EQ(failed, 0) << failed << " of " << runs << " combinations failed dnsmasq --test";
}

}  // namespace
