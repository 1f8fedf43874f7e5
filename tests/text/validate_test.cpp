// The value parsers every generator relies on against hostile input.
#include <gtest/gtest.h>

#include <limits>

#include "text/validate.h"

namespace {

TEST(Validate, AddressesMasksAndCidrs) {
  EXPECT_EQ(nrv::ipv4_text(*nrv::parse_ipv4("10.0.0.1")), "10.0.0.1");
  // The whole string must be the address: surrounding blanks, a trailing newline or a fifth part
  // fail it instead of being ignored.
  for (const char* bad : {"", "10.0.0", "10.0.0.256", " 10.0.0.1", "10.0.0.1 ", "5 -j ACCEPT", "10.0.0.1\n",
                          "1.2.3.4.5", "0x1.2.3.4"})
    EXPECT_FALSE(nrv::parse_ipv4(bad)) << bad;
  // value_or(-1) turns a refusal into a value no prefix length has, so a valid 0 stays distinct
  // from failure.
  EXPECT_EQ(nrv::parse_netmask("255.255.255.0").value_or(-1), 24);
  EXPECT_EQ(nrv::parse_netmask("0.0.0.0").value_or(-1), 0);
  // The one bits must be contiguous from the top.
  EXPECT_FALSE(nrv::parse_netmask("255.0.255.0"));
  EXPECT_EQ(nrv::cidr_text(*nrv::parse_cidr("192.168.1.7/24")), "192.168.1.7/24");
  EXPECT_EQ(nrv::cidr_text(*nrv::parse_cidr("192.168.1.7/255.255.0.0")), "192.168.1.7/16");
  // The second argument is the prefix length for text without one; the first entry below shows
  // that leaving it out refuses such text.
  EXPECT_EQ(nrv::cidr_text(*nrv::parse_cidr("192.168.1.7", 32)), "192.168.1.7/32");
  for (const char* bad : {"192.168.1.7", "192.168.1.7/33", "192.168.1.7/", "/24", "1.2.3.4/24 x"})
    EXPECT_FALSE(nrv::parse_cidr(bad)) << bad;
  auto a = *nrv::parse_ipv4("192.168.1.77");
  EXPECT_EQ(nrv::ipv4_text(nrv::broadcast_of(a, 24)), "192.168.1.255");
  // 77 is 64 + 13, and a /26 spans 64 addresses, so the network starts at 64.
  EXPECT_EQ(nrv::ipv4_text(nrv::network_of(a, 26)), "192.168.1.64");
  EXPECT_EQ(nrv::ipv4_text(nrv::broadcast_of(a, 32)), "192.168.1.77");
}

TEST(Validate, NumbersPortsAndRanges) {
  EXPECT_EQ(nrv::parse_number("010", 0, 4094).value_or(-1), 10);
  EXPECT_FALSE(nrv::parse_number("-1", 0, 10));
  EXPECT_FALSE(nrv::parse_number("5\t", 0, 10));
  // The digits are summed by hand: the largest value fits, one more and
  // twenty digits do not wrap into range.
  constexpr long long kMax = std::numeric_limits<long long>::max();
  EXPECT_EQ(nrv::parse_number("9223372036854775807", 0, kMax).value_or(-1), kMax);
  // 18446744073709551617 is 2^64 + 1 and would wrap to 1; the last has the value 1 but is refused
  // for its twenty digits.
  for (const char* big : {"9223372036854775808", "9999999999999999999", "18446744073709551617", "00000000000000000001"})
    EXPECT_FALSE(nrv::parse_number(big, 0, kMax)) << big;
  EXPECT_EQ(nrv::parse_port("65535").value_or(0), 65535);
  for (const char* bad : {"0", "70000", "", "80 ", "8o"}) EXPECT_FALSE(nrv::parse_port(bad)) << bad;
  auto r = nrv::parse_port_range("1000:2000");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lo, 1000);
  EXPECT_EQ(r->hi, 2000);
  EXPECT_TRUE(nrv::parse_port_range("22"));
  EXPECT_TRUE(nrv::parse_port_range("10-20"));
  EXPECT_FALSE(nrv::parse_port_range("5:3"));
  EXPECT_FALSE(nrv::parse_port_range("5:"));
}

TEST(Validate, NamesMacsAndText) {
  for (const char* ok : {"br0", "eth0.1", "wlan0.sta1", "ppp0"}) EXPECT_TRUE(nrv::valid_ifname(ok)) << ok;
  // sixteen_chars___ has 16 characters, one more than a Linux interface name can hold beside its
  // terminator; a leading dash would read as an option to a command.
  for (const char* bad : {"", "../x", "a b", "br0:1", "sixteen_chars___", "eth0\n", "..", ".", "-j", "--help"})
    EXPECT_FALSE(nrv::valid_ifname(bad)) << bad;
  EXPECT_EQ(nrv::mac_text(*nrv::parse_mac("aa:bb:cc:dd:ee:0f")), "AA:BB:CC:DD:EE:0F");
  EXPECT_TRUE(nrv::parse_mac("AA-BB-CC-DD-EE-FF"));
  // The separator may be a colon or a dash, but not both in one address.
  for (const char* bad : {"aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:fg", "aa:bb-cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff "})
    EXPECT_FALSE(nrv::parse_mac(bad)) << bad;
  for (const char* ok : {"router", "my-router.lan", "a.b.c"}) EXPECT_TRUE(nrv::valid_hostname(ok)) << ok;
  for (const char* bad : {"", "-x", "x-", "a..b", "nas!", "a b", "lan\ndhcp-script=/x", "x."})
    EXPECT_FALSE(nrv::valid_hostname(bad)) << bad;
  // The second argument admits underscores.
  EXPECT_TRUE(nrv::valid_hostname("my_host", true));
  EXPECT_TRUE(nrv::safe_text("Room 1, floor 2"));
  EXPECT_FALSE(nrv::safe_text("x\nextend sh /bin/sh"));
  EXPECT_FALSE(nrv::safe_text("x\r"));
  // The second argument lists further characters to refuse.
  EXPECT_FALSE(nrv::safe_text("say \"hi\"", "\""));
  EXPECT_TRUE(nrv::valid_word("nf_conntrack-ftp"));
  EXPECT_FALSE(nrv::valid_word("a;b"));
}

}  // namespace
