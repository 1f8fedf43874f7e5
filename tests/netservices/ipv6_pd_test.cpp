// Prefix delegation end to end, with Debian's wide-dhcpv6 and radvd: an
// "isp" namespace runs dhcp6s with a /56 for the router's DUID; the "router"
// namespace runs `service dhcp6c start`; the client's state
// script (our dhcp6c_state, through its "dhcp6c-state" link) records the
// prefix and starts radvd and dhcp6s on the LAN bridge; a "lan" namespace
// takes an address of the prefix from radvd's advertisements.
//
// The router's daemons are Debian's behind small wrappers that only adapt
// the command line to this build: no "-T LL" (the firmware's DUID-type
// option), the DUID files copied from where the router writes them to where
// Debian's build reads them (on a tmpfs of the daemon's own mount
// namespace), pid files and radvd's log under the root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/nvram.h"
#include "support/ipv6_check.h"
#include "support/netbed.h"
#include "support/testenv.h"

namespace {

using nrv::test::NetBed;
using nrv::test::TempRoot;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void write_wrappers(const TempRoot& root) {
  const std::string head = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$NRV_ROOT/cmds.log\"\n";
  // Everything but "-T LL" passed on.
  // The DUID directory on a tmpfs of the daemon's own: nothing reaches the host's.
  const std::string own_duid =
      "exec unshare -m --propagation private sh -c 'mount -t tmpfs none /var/lib/dhcpv6 && "
      "cp \"$NRV_ROOT/var/$0_duid\" /var/lib/dhcpv6/ && exec /usr/sbin/$0 \"$@\"'";
  // Everything but "-T LL" passed on.
  root.write("/bin/dhcp6c",
             head + "args=\"\"; skip=0\n"
                    "for a; do if [ $skip = 1 ]; then skip=0; continue; fi; [ \"$a\" = -T ] && { skip=1; continue; }; "
                    "args=\"$args $a\"; done\n" +
                 own_duid + " dhcp6c -p \"$NRV_ROOT/var/run/dhcp6c.pid\" $args\n",
             0755);
  root.write("/bin/dhcp6s", head + own_duid + " dhcp6s -P \"$NRV_ROOT/var/run/dhcp6s.pid\" \"$@\"\n", 0755);
  root.write("/bin/radvd",
             head + "exec /usr/sbin/radvd -p \"$NRV_ROOT/var/run/radvd.pid\" -m logfile -l \"$NRV_ROOT/radvd.log\" "
                    "\"$@\"\n",
             0755);
  // dhcp6c runs its script with an environment of its own making.
  root.write("/sbin/dhcp6c-state",
             "#!/bin/sh\nenv > \"" + root.at("/state.env") + "\"\nexport NRV_ROOT=\"" + root.path() +
                 "\" NRV_LOG=\"" + root.at("/.log") + "\" PATH=\"" + root.at("/bin") + ":/usr/sbin:/usr/bin:/sbin:/bin\"\nexec " NRV_BUILD_DIR
                 "/dhcp6c-state \"$@\"\n",
             0755);
  root.write("/var/run/.keep", "");
}

std::string setting(const char* key) {
  nrv::nvram_reset_for_tests();
  return nvram_safe_get(key);
}

TEST(Ipv6PrefixDelegation, IspDelegatesRouterAdvertisesLanHostConfigures) {
  if (!nrv::test::have_wide_dhcpv6() || !nrv::test::have_radvd())
    GTEST_SKIP() << "wide-dhcpv6-client, wide-dhcpv6-server and radvd are needed";
  NetBed bed("v6pd");
  for (const char* ns : {"isp", "router", "lan"}) {
    bed.add(ns);
    bed.sh(ns, "sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0");
  }
  bed.link("router", "eth0", "isp", "wan0");
  bed.link("router", "lan0", "lan", "eth0");
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  TempRoot root;
  write_wrappers(root);
  // The ISP knows the router by the DUID made of its MAC.
  root.write("/isp/dhcp6s.conf",
             "option domain-name-servers 2001:db8:ffff::53;\noption domain-name \"isp.example\";\n"
             "host router {\n  duid 00:03:00:01:02:00:5e:10:20:01;\n  prefix 2001:db8:100::/56 infinity;\n};\n");
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "56"}, {"dhcp6c_custom", "0"},
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"lan_ifname", "br0"},
           {"et0macaddr", "02:00:5e:10:20:01"}, {"lan_hwaddr", "02:00:5e:10:20:02"}, {"radvd_enable", "1"},
           {"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "0"}, {"dnsmasq_enable", "0"}, {"wan_dns", ""}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env{{"NRV_ROOT", root.path()},
                                               {"PATH", root.at("/bin") + ":" + std::getenv("PATH")}};
  auto service = [&](const char* row, const char* verb) { return bed.run("router", {NRV_SERVICE_BIN, row, verb}, env); };

  bed.sh("router", "sysctl -qw net.ipv6.conf.all.forwarding=1 && ip link add br0 type bridge && "
                   "ip link set br0 up && ip link set lan0 master br0");
  // Not under the router's root: its stops must not see the ISP's server.
  bed.spawn("isp",
            {"env", "-u", "NRV_ROOT", "-u", "NRV_LOG", "unshare", "-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs none /var/lib/dhcpv6 && exec /usr/sbin/dhcp6s -D -f -c " + root.at("/isp/dhcp6s.conf") +
                 " -P " + root.at("/isp/dhcp6s.pid") + " wan0"},
            root.at("/isp/dhcp6s.log"));
  NetBed::wait_for(2, [&] { return root.exists("/isp/dhcp6s.pid"); });

  EXPECT_EQ(service("dhcp6c", "start").status, 0);
  EXPECT_TRUE(NetBed::wait_for(15, [&] { return !setting("ipv6_prefix").empty(); }));
  EXPECT_EQ(setting("ipv6_prefix"), "2001:db8:100::");
  // The script goes on to restart radvd and dhcp6s.
  EXPECT_TRUE(NetBed::wait_for(10, [&] { return has(root.read("/cmds.log"), "dhcp6s -c "); })) << root.read("/cmds.log");
  EXPECT_EQ(setting("ipv6_get_dns"), "2001:db8:ffff::53");
  EXPECT_EQ(setting("ipv6_get_domain"), "isp.example");
  EXPECT_EQ(setting("ipv6_rtr_addr").rfind("2001:db8:100:0:", 0), 0u) << setting("ipv6_rtr_addr");
  // The ISP found the router by the DUID bytes of our file.
  EXPECT_TRUE(has(root.read("/isp/dhcp6s.log"), "found a host configuration for router"));
  EXPECT_TRUE(has(root.read("/state.env"), "new_domain_name_servers=2001:db8:ffff::53"));
  EXPECT_TRUE(has(root.read("/tmp/radvd.conf"), " prefix 2001:db8:100::/64 \n"));
  EXPECT_TRUE(has(root.read("/tmp/radvd.conf"), " RDNSS 2001:db8:ffff::53{};\n"));
  EXPECT_TRUE(has(root.read("/cmds.log"), "radvd -C "));

  // The LAN host takes an address of the first /64 of the delegation.
  std::string addrs;
  EXPECT_TRUE(NetBed::wait_for(15, [&] {
    addrs = bed.sh("lan", "ip -6 -o addr show dev eth0 scope global").out;
    return has(addrs, "inet6 2001:db8:100:0:");
  })) << addrs;

  service("dhcp6c", "stop");
  service("radvd", "stop");
  service("dhcp6s", "stop");
  // Released when the client stopped.
  EXPECT_TRUE(NetBed::wait_for(3, [&] {
    return has(root.read("/isp/dhcp6s.log"), "bound prefix 2001:db8:100::/56 has been released");
  }));
}

}  // namespace
