// Kernel tier: links and addresses in a throwaway network namespace.
#include <algorithm>
#include <cerrno>

#include "platform/net/net.h"
#include "platform/net_fixture.h"
#include "text/text.h"

using nrv::test::ip_json;
using nrv::test::Json;
using nrv::test::run_in_netns;
using nettest::has_flag;
using nettest::link;
using nettest::make_veth;

namespace {

// "local/prefix broadcast" of every IPv4 address of `dev`, with labels.
std::string inet_addrs(const std::string& dev) {
  // Asking for one device yields an array with one element, hence the [0]; each entry of addr_info
  // is one address.
  Json a = ip_json({"ip", "-4", "-j", "addr", "show", "dev", dev})[0]["addr_info"];
  std::string out;
  // The kernel's order is kept, not sorted, so the expected strings below also pin down which
  // address comes first.
  for (size_t i = 0; i < a.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += a[i]["local"].str() + "/" + a[i]["prefixlen"].str();
    if (!a[i]["broadcast"].missing()) out += " brd " + a[i]["broadcast"].str();
    out += " " + a[i]["label"].str();
  }
  return out;
}

// Interface lists come in no order the tests rely on, so they are sorted before comparing. Each
// word is followed by a blank, including the last: "vp1 vp0" becomes "vp0 vp1 " and an expected
// value needs that final blank.
std::string sorted_words(const std::string& list) {
  auto w = nrv::split_words(list);
  std::sort(w.begin(), w.end());
  std::string out;
  for (auto s : w) out += std::string(s) + " ";
  return out;
}

}  // namespace

using NetLinkTest = NetKernelTest;

TEST_F(NetLinkTest, IfconfigSetsFlagsAndReplacesTheAddress) {
  EXPECT_IN_NETNS([] {
              make_veth("p0", "p1");
              // The netmask becomes a prefix length, here /24, and the broadcast address is the
              // address with all host bits set, 192.168.5.255.
              NS_CHECK_EQ(ifconfig("p0", IFUP, "192.168.5.1", "255.255.255.0"), 0);
              NS_CHECK(has_flag(link("p0"), "UP"));
              NS_CHECK(!has_flag(link("p0"), "ALLMULTI"));
              NS_CHECK_EQ(inet_addrs("p0"), "192.168.5.1/24 brd 192.168.5.255 p0");

              // A new address replaces the old one, also in another subnet.
              NS_CHECK_EQ(ifconfig("p0", IFUP_ALLMULTI, "10.1.2.3", "255.0.0.0"), 0);
              NS_CHECK(has_flag(link("p0"), "ALLMULTI"));
              NS_CHECK_EQ(inet_addrs("p0"), "10.1.2.3/8 brd 10.255.255.255 p0");
              // Setting the same address again is a no-op.
              NS_CHECK_EQ(ifconfig("p0", IFUP, "10.1.2.3", "255.0.0.0"), 0);
              NS_CHECK_EQ(inet_addrs("p0"), "10.1.2.3/8 brd 10.255.255.255 p0");

              // /31 and /32 have no broadcast address.
              NS_CHECK_EQ(ifconfig("p1", IFUP, "172.20.0.1", "255.255.255.255"), 0);
              NS_CHECK_EQ(inet_addrs("p1"), "172.20.0.1/32 p1");

              // An alias label carries its own address beside the primary one;
              // bringing the alias down removes only it.
              NS_CHECK_EQ(ifconfig("p0:1", IFUP, "10.9.9.9", "255.255.255.0"), 0);
              NS_CHECK_EQ(inet_addrs("p0"), "10.1.2.3/8 brd 10.255.255.255 p0, 10.9.9.9/24 brd 10.9.9.255 p0:1");
              // Only the address labelled p0 is replaced. The new one is added after the old is
              // removed, so it now follows the alias in the list.
              NS_CHECK_EQ(ifconfig("p0", IFUP, "10.1.2.4", "255.0.0.0"), 0);
              NS_CHECK_EQ(inet_addrs("p0"), "10.9.9.9/24 brd 10.9.9.255 p0:1, 10.1.2.4/8 brd 10.255.255.255 p0");
              // On an alias label, zero flags and no address delete that label's address; on a
              // plain name the same arguments only take the link down, as the end of this test
              // shows.
              NS_CHECK_EQ(ifconfig("p0:1", 0, nullptr, nullptr), 0);
              NS_CHECK_EQ(inet_addrs("p0"), "10.1.2.4/8 brd 10.255.255.255 p0");

              // An alias in the primary's subnet is a secondary address, which
              // the kernel drops with the primary: it survives the change.
              NS_CHECK_EQ(ifconfig("p0:2", IFUP, "10.1.2.9", "255.0.0.0"), 0);
              NS_CHECK_EQ(ifconfig("p0", IFUP, "10.1.2.5", "255.0.0.0"), 0);
              NS_CHECK_EQ(inet_addrs("p0"), "10.1.2.5/8 brd 10.255.255.255 p0, 10.1.2.9/8 brd 10.255.255.255 p0:2");
              NS_CHECK_EQ(ifconfig("p0:2", 0, nullptr, nullptr), 0);
              NS_CHECK_EQ(ifconfig("p0", IFUP, "10.1.2.4", "255.0.0.0"), 0);

              // Down without an address leaves the address alone.
              NS_CHECK_EQ(ifconfig("p0", 0, nullptr, nullptr), 0);
              NS_CHECK(!has_flag(link("p0"), "UP"));
              NS_CHECK_EQ(inet_addrs("p0"), "10.1.2.4/8 brd 10.255.255.255 p0");
            });
}

TEST_F(NetLinkTest, ListsAndExistence) {
  EXPECT_IN_NETNS([] {
              make_veth("vp0", "vp1");
              make_veth("wan0", "wan1");
              NS_CHECK(ifexists("lo"));
              NS_CHECK(ifexists("vp1"));
              NS_CHECK(!ifexists("vp2"));
              // "vp" is only the start of two names: ifexists wants the whole name, whereas
              // getIfList takes a prefix.
              NS_CHECK(!ifexists("vp"));
              NS_CHECK_EQ(sorted_words(getIfList("vp")), "vp0 vp1 ");
              NS_CHECK_EQ(getIfList("nothing"), "");
              // The exact list works because a new namespace starts with only lo, beside the two
              // pairs made here.
              NS_CHECK_EQ(sorted_words(getIfLists()), "lo vp0 vp1 wan0 wan1 ");
            });
}

TEST_F(NetLinkTest, HardwareAddressMtuAndQueueLength) {
  EXPECT_IN_NETNS([] {
              make_veth("p0", "p1");
              // The leading 02 marks a locally administered unicast address, which the kernel
              // accepts; a multicast one is refused in the failure test below.
              NS_CHECK_EQ(set_hwaddr("p0", "02:a1:b2:c3:d4:e5"), 0);
              // get_hwaddr answers in upper case although the address was set in lower case and
              // the ip tool prints it so; callers comparing addresses must allow for this.
              NS_CHECK_EQ(get_hwaddr("p0"), "02:A1:B2:C3:D4:E5");
              NS_CHECK_EQ(link("p0")["address"].str(), "02:a1:b2:c3:d4:e5");
              NS_CHECK_EQ(set_hwaddr("p0", "02:00:00:00:00:0A"), 0);
              NS_CHECK_EQ(get_hwaddr("p0"), "02:00:00:00:00:0A");

              NS_CHECK_EQ(getMTU("p0"), 1500);
              NS_CHECK_EQ(set_mtu("p0", 1400), 0);
              NS_CHECK_EQ(getMTU("p0"), 1400);
              NS_CHECK_EQ(link("p0")["mtu"].str(), "1400");

              NS_CHECK_EQ(set_txqueuelen("p0", 321), 0);
              NS_CHECK_EQ(link("p0")["txqlen"].str(), "321");
            });
}

TEST_F(NetLinkTest, FailuresReturnMinusOneAndLog) {
  EXPECT_IN_NETNS([] {
              make_veth("p0", "p1");
              // Missing interfaces.
              NS_CHECK_EQ(ifconfig("nope0", IFUP, nullptr, nullptr), -1);
              // The failure is also logged, yet errno must still hold the kernel's reason when the
              // call returns.
              NS_CHECK_EQ(errno, ENODEV);
              // An alias depends on its base interface, so a label on a missing one fails too.
              NS_CHECK_EQ(ifconfig("nope0:1", IFUP, "10.0.0.1", "255.0.0.0"), -1);
              NS_CHECK_EQ(set_hwaddr("nope0", "02:00:00:00:00:01"), -1);
              NS_CHECK_EQ(set_mtu("nope0", 1400), -1);
              NS_CHECK_EQ(set_txqueuelen("nope0", 100), -1);
              // Each getter has its own way to say there is no answer: -1 for a number, an empty
              // string for an address, no value for a bridge.
              NS_CHECK_EQ(getMTU("nope0"), -1);
              NS_CHECK_EQ(get_hwaddr("nope0"), "");
              NS_CHECK(!getBridge("nope0").has_value());
              NS_CHECK(!isbridge("nope0"));
              // The kernel refuses: multicast MAC, MTU below the minimum.
              NS_CHECK_EQ(set_hwaddr("p0", "01:00:5e:00:00:01"), -1);
              NS_CHECK_EQ(set_mtu("p0", 10), -1);
              // 1500 is what the pair started with, so the refused 10 changed nothing.
              NS_CHECK_EQ(getMTU("p0"), 1500);
              // Bad input leaves the interface as it was.
              NS_CHECK_EQ(ifconfig("p0", IFUP, "10.0.0.1", "255.0.255.0"), -1);
              NS_CHECK(!has_flag(link("p0"), "UP"));
            });
  // The lambda above captures nothing, so the log is read here, through the fixture's root.
  std::string log = root_.log();
  EXPECT_NE(log.find("net: ifconfig nope0: No such device"), std::string::npos) << log;
  // The set_mtu call on nope0 fails as well, so the name p0 ties this line to the refused MTU of
  // 10.
  EXPECT_NE(log.find("net: set_mtu p0: Invalid argument"), std::string::npos) << log;
}
