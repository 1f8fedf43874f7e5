// Upstream server lists and the resolver files made from them; address
// helpers that the DNS server relies on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/net/ifaddr.h"
#include "router/dns.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "text/validate.h"

namespace {

using nrv::test::TempRoot;
using List = std::vector<std::string>;

// Order, repeats, IPv6 only with IPv6 on, and hostile words (a newline is a
// separator; what does not parse is dropped, so nothing else reaches a file).
TEST(DnsList, KeysInOrderParsedAndWithoutRepeats) {
  TempRoot root;
  nvram_set("wan_dns", "9.9.9.9 1.1.1.1");
  nvram_set("wan_get_dns", "1.1.1.1 8.8.8.8\nsearch evil.example 2001:4860:4860:0:0:0:0:8888");
  nvram_set("openvpn_get_dns", "10.8.0.1 nameserver;6.6.6.6");
  nvram_set("ipv6_get_dns", "2606:4700:4700::1111 999.1.1.1");
  EXPECT_EQ(get_dns_list(0), (List{"9.9.9.9", "1.1.1.1", "8.8.8.8", "10.8.0.1"}));
  EXPECT_EQ(get_dns_list(1), (List{"9.9.9.9", "1.1.1.1", "8.8.8.8", "10.8.0.1"}));
  nvram_set("ipv6_enable", "1");
  EXPECT_EQ(get_dns_list(1), (List{"9.9.9.9", "1.1.1.1", "8.8.8.8", "2001:4860:4860::8888", "10.8.0.1",
                                   "2606:4700:4700::1111"}));
  EXPECT_EQ(get_dns_list(2), (List{"2001:4860:4860::8888", "2606:4700:4700::1111"}));
}

TEST(DnsToResolv, ForwarderFileAndOwnResolver) {
  TempRoot root;
  nvram_set("wan_get_dns", "1.1.1.1 8.8.8.8");
  nvram_set("wan_get_domain", "isp.example\nnameserver 6.6.6.6");
  nvram_set("dnsmasq_enable", "1");
  EXPECT_EQ(dns_to_resolv(), 0);
  EXPECT_EQ(root.read("/tmp/resolv.dnsmasq"), "nameserver 1.1.1.1\nnameserver 8.8.8.8\n");
  EXPECT_EQ(root.read("/tmp/resolv.conf"), "nameserver 127.0.0.1\n");
  // Without the local forwarder the router asks the servers itself.
  nvram_set("dns_dnsmasq", "0");
  nvram_set("wan_get_domain", "isp.example");
  EXPECT_EQ(dns_to_resolv(), 0);
  EXPECT_EQ(root.read("/tmp/resolv.conf"), "nameserver 1.1.1.1\nnameserver 8.8.8.8\nsearch isp.example\n");
}

TEST(AddressHelpers, SingleOctetsAndIpv6Text) {
  EXPECT_EQ(get_single_ip("10.0.1.250", 0), 10);
  EXPECT_EQ(get_single_ip("10.0.1.250", 3), 250);
  EXPECT_EQ(get_single_ip("10.0.1", 0), -1);
  EXPECT_EQ(get_single_ip("10.0.1.2", 4), -1);
  EXPECT_EQ(nrv::canonical_ip("2001:DB8:0:0::1"), "2001:db8::1");
  EXPECT_EQ(nrv::canonical_ip("fe80::1%eth0"), "");
  EXPECT_EQ(nrv::canonical_ip("1.2.3.4\n"), "");
  EXPECT_TRUE(nrv::valid_ifname_item("wlan0.1"));
  EXPECT_FALSE(nrv::valid_ifname_item("br0,eth1"));
  EXPECT_FALSE(nrv::valid_ifname_item("dhcp-script=/x"));
  // Names dnsmasq reads as a quote, an option number, an address, a wildcard.
  for (const char* name : {"eth\"2", "42", "0", "cafe", "a.b", "e*", "a\\b"}) EXPECT_FALSE(nrv::valid_ifname_item(name)) << name;
  for (const char* name : {"x.1", "0x1a", "br-lan", "eth0.2"}) EXPECT_TRUE(nrv::valid_ifname_item(name)) << name;
}

TEST(AddressHelpers, Ipv6AddressOfAnInterfacePrefersGlobal) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_IN_NETNS([] {
    nrv::test::sh("ip link add v0 type veth peer name v1 && ip link set v0 up");
    nrv::test::sh("ip -6 addr add fe80::5/64 dev v0 nodad && ip -6 addr add fd00:1::5/64 dev v0 nodad");
    NS_CHECK_EQ(getifaddr_any("v0"), std::string("fd00:1::5"));
    NS_CHECK_EQ(getifaddr_any("v1"), std::string(""));
    NS_CHECK_EQ(getifaddr_any("nope0"), std::string(""));
  });
}

// Every IPv4 reader gives the interface's primary address, never a secondary.
TEST(AddressHelpers, Ipv4AddressOfAnInterfaceIsItsPrimary) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_IN_NETNS([] {
    nrv::test::sh("ip link add v0 type veth peer name v1 && ip link set v0 up");
    nrv::test::sh("ip addr add 10.9.0.1/24 dev v0 && ip addr add 10.9.0.2/24 dev v0");
    NS_CHECK_EQ(get_ipfrominterface("v0"), std::string("10.9.0.1/24"));
    NS_CHECK_EQ(getifaddr("v0", AF_INET), std::string("10.9.0.1"));
    NS_CHECK_EQ(get_ipv4_of("v0"), std::string("10.9.0.1"));
    for (const char* none : {"v1", "nope0", "../v0"}) {
      NS_CHECK_EQ(get_ipfrominterface(none), std::string(""));
      NS_CHECK_EQ(get_ipv4_of(none), std::string(""));
    }
  });
}

}  // namespace
