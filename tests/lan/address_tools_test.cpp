// Component tier: the small commands run as the real binary; ipfmt checked
// against Python's ipaddress module; bridge commands against a real bridge.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/net_fixture.h"
#include "store/nvram.h"

using nrv::test::run_program;
using nrv::test::run_service;
using nrv::test::TempRoot;

namespace {

// One line per case, "option addr [mask]"; prints the expected output line
// or "ERR" when the input does not parse.
constexpr const char* kPythonIpfmt = R"PY(
import ipaddress, sys
for line in sys.stdin:
    w = line.split()
    opt, text = w[0], (w[1] + "/" + w[2] if len(w) == 3 else w[1])
    try:
        if len(w) == 2 and "/" not in w[1]:
            raise ValueError
        i = ipaddress.IPv4Interface(text)
    except ValueError:
        print("ERR")
        continue
    print({"b": i.network.broadcast_address, "n": i.network.network_address, "N": i.netmask,
           "c": i.with_prefixlen}[opt])
)PY";

}  // namespace

// Python's answers serve as the reference, so the table holds inputs only. To add a case, append
// an option with an address and, if wanted, a mask; no expected value has to be worked out by
// hand.
TEST(Ipfmt, AgreesWithPythonIpaddress) {
  TempRoot root;
  const std::vector<std::vector<std::string>> cases = {
      {"b", "192.168.1.77/24"},       {"n", "192.168.1.77/24"},      {"N", "192.168.1.77/24"},
      {"c", "10.0.0.1", "255.0.0.0"}, {"b", "10.1.2.3", "255.255.255.252"}, {"n", "0.0.0.0/0"},
      {"b", "1.2.3.4/32"},            {"c", "172.16.5.4/255.255.0.0"}, {"N", "10.9.8.7/31"},
      {"b", "0.0.0.0", "0.0.0.0"},    {"n", "255.255.255.255/1"},    {"c", "192.168.001.1/24"},
      {"n", "300.1.1.1", "255.0.0.0"}, {"n", "10.0.0.1", "255.0.255.0"}, {"b", "10.0.0.1/33"},
      {"b", "10.0.0.1"},              {"b", "10.0.0.1/"},            {"b", "1.2.3/8"},
  };
  std::string input;
  for (const auto& c : cases) {
    // The Python side splits each line on white space, so a word in a case must not contain any.
    for (size_t i = 0; i < c.size(); ++i) input += (i ? " " : "") + c[i];
    input += "\n";
  }
  auto py = run_program({"python3", "-c", kPythonIpfmt}, {}, input);
  // Without the reference output there is nothing to compare with, so the test stops here.
  ASSERT_EQ(py.status, 0) << py.err;
  std::istringstream expected(py.out);
  for (const auto& c : cases) {
    std::string want;
    // One line is taken for each case, whether it is a result or ERR. Skipping a read would pair
    // the remaining cases with the wrong answers.
    std::getline(expected, want);
    std::vector<std::string> args = {"ipfmt", "main"};
    args.insert(args.end(), c.begin(), c.end());
    auto r = run_service(args, {{"NRV_ROOT", root.path()}});
    SCOPED_TRACE(c[0] + " " + c[1]);
    // Python does not say which part of the input was wrong, so any of the three messages is
    // accepted. The status and the empty output are fixed.
    if (want == "ERR") {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err == "invalid address\n" || r.err == "invalid netmask\n" || r.err == "invalid cidr string\n")
          << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, want + "\n");
    }
  }
}

TEST(SmallCommands, OutputsAndExitStatuses) {
  TempRoot root;
  // These settings serve get_wanface and get_wanip in the table. With PPPoE and no stored PPP
  // interface name, the uplink is expected to be ppp0.
  nvram_set("wan_proto", "pppoe");
  nvram_set("wan_ipaddr", "203.0.113.9");
  // The same text serves two purposes. With too few arguments it is the normal output, with one
  // more line break and status 0; after an unknown option it follows the error message on stderr
  // with status 1.
  const std::string usage =
      "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n\nprint options:\n"
      "        b  : broadcast\n        n  : network\n        c  : cidr\n        N  : netmask\n\n";
  // Output is compared to the byte, including the line break: ipfmt ends its result with one,
  // while getmask, get_wanface and get_wanip do not. Each get_nfmark service owns a bit field: QOS
  // 10 is 0xa in the low twelve bits, FORWARD 1 is 1 shifted by 24, and HOTSPOT 15 fills the top
  // four bits, so 16 no longer fits. Status 255 is how an exit value of -1 appears to the caller.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"ipfmt", "main"}, 0, usage + "\n", ""},
      {{"ipfmt", "main", "b"}, 0, usage + "\n", ""},
      {{"ipfmt", "main", "x", "10.0.0.1/8"}, 1, "", "invalid option\n" + usage},
      // The option is its first character.
      {{"ipfmt", "main", "broadcast", "10.0.0.1/8"}, 0, "10.255.255.255\n", ""},
      {{"ipfmt", "main", "Netmask", "10.0.0.1", "255.255.0.0"}, 0, "255.255.0.0\n", ""},
      {{"ipfmt", "main", "xb", "10.0.0.1/8"}, 1, "", "invalid option\n" + usage},
      {{"ipfmt", "main", "n", "300.1.1.1", "255.0.0.0"}, 1, "", "invalid address\n"},
      {{"getmask", "main", "255.255.255.0"}, 0, "24", ""},
      {{"getmask", "main", "0.0.0.0"}, 0, "0", ""},
      {{"getmask", "main"}, 1, "", "getmask <netmask>\n"},
      {{"getmask", "main", "255.0.255.0"}, 1, "", "invalid netmask\n"},
      {{"getipmask", "main"}, 1, "", "getipmask <ifname>\n"},
      {{"get_wanface", "main"}, 0, "ppp0", ""},
      {{"get_wanip", "main"}, 0, "203.0.113.9", ""},
      {{"get_wanip", "main", "extra"}, 1, "", "usage: get_wanip\n"},
      {{"get_nfmark", "main", "QOS", "10"}, 0, "0xa/0xfff\n", ""},
      {{"get_nfmark", "main", "FORWARD", "1"}, 0, "0x1000000/0xf000000\n", ""},
      {{"get_nfmark", "main", "HOTSPOT", "15"}, 0, "0xf0000000/0xf0000000\n", ""},
      {{"get_nfmark", "main", "HOTSPOT", "16"}, 1, "", "invalid service or mark\n"},
      {{"get_nfmark", "main", "MAGIC", "1"}, 1, "", "invalid service or mark\n"},
      {{"get_nfmark", "main", "QOS", "1x"}, 1, "", "invalid service or mark\n"},
      {{"get_nfmark", "main", "QOS"}, 1, "",
       "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n\teg: get_nfmark QOS 10\n"},
      {{"getbridge", "main"}, 255, "", "syntax: getbridge [ifname]\n"},
      {{"getbridge", "main", "bad/name"}, 1, "", "invalid interface name\n"},
      {{"setportprio", "main", "br0"}, 255, "", "syntax: setportprio [bridge] [ifname]\n"},
      {{"gpio", "main", "enable"}, 1, "", "gpio <poll | enable | disable> <pin>\n"},
      {{"gpio", "main", "enable", "x"}, 1, "", "invalid pin\n"},
      {{"gpio", "main", "poll", "99"}, 1, "", "cannot read the pin\n"},
      {{"gpio", "main", "frobnicate", "5"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run_service(c.args, {{"NRV_ROOT", root.path()}});
    // The joined arguments label a failure, since many cases share the same program.
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
}

// The stored uplink address is printed from its parsed form: what is no
// address comes out as nothing, never as it was stored.
TEST(SmallCommands, WanAddressIsPrintedOnlyWhenItParses) {
  // The rejected values include a good address followed by a second line and an octet with a
  // leading zero, so the whole string has to parse, not just its start.
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.9", "203.0.113.9"}, {"", "0.0.0.0"}, {"$(reboot)", ""}, {"203.0.113.9\nx", ""}, {"1.2.3.04", ""}};
  for (const auto& [stored, shown] : cases) {
    TempRoot root;
    nvram_set("wan_ipaddr", stored);
    auto r = run_service({"get_wanip", "main"}, {{"NRV_ROOT", root.path()}});
    // The status stays 0 even when nothing is printed, so a caller has to look at the output to
    // notice a bad address.
    EXPECT_EQ(r.status, 0) << stored;
    EXPECT_EQ(r.out, shown) << stored;
  }
}

TEST(SmallCommands, GpioDrivesAndReadsThePin) {
  TempRoot root;
  auto rec = run_service({"gpio", "main", "enable", "5"}, {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}});
  EXPECT_EQ(rec.status, 0);
  rec = run_service({"gpio", "main", "disable", "6"}, {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}});
  // Both runs share one root, so their calls stand in one log: enable drives the pin to 1 and
  // disable to 0.
  EXPECT_EQ(root.calls(), "gpio 5 1\ngpio 6 0\n");
  // Outside record mode the pin's value file must exist in the scratch root. Its starting 0 makes
  // the change to 1 visible.
  root.write("/sys/class/gpio/gpio7/value", "0\n");
  EXPECT_EQ(run_service({"gpio", "main", "enable", "7"}, {{"NRV_ROOT", root.path()}}).status, 0);
  EXPECT_EQ(root.read("/sys/class/gpio/gpio7/value"), "1");
  auto init = run_service({"gpio", "main", "init", "7"}, {{"NRV_ROOT", root.path()}});
  EXPECT_EQ(init.status, 0);
  EXPECT_EQ(init.out, "");
  // poll never ends by itself: its first reading, then stop it.
  auto poll = run_program({"timeout", "0.5", nrv::test::service_bin(), "gpio", "main", "poll", "7"},
                          {{"NRV_ROOT", root.path()}});
  // 124 is the status timeout gives when it had to stop the command, which shows that poll was
  // still running.
  EXPECT_EQ(poll.status, 124);
  // The pin was left at 1 by the enable above, and the reading is printed with two digits. A
  // process stopped by a signal loses buffered output, so the line must have been flushed as soon
  // as it was read.
  EXPECT_EQ(poll.out, "01\n");
}

using BridgeCommands = NetKernelTest;

TEST_F(BridgeCommands, SetportprioGetbridgeGetipmaskOnARealBridge) {
  // Only the first entry fits br0 and p0 and is well formed. The second names another port, the
  // third another bridge, and the last repeats the pair with a bad field, which must not disturb
  // the values already given.
  nvram_set("bridgesif", "br0>p0>12>1>0>77 br0>q0>30 EOP>p0>40 br0>p0>x");
  EXPECT_IN_NETNS([this] {
    // p0 joins the bridge and its peer p1 stays outside with no IPv4 address, which makes p1 the
    // failing case for both getbridge and getipmask.
    nrv::test::sh("ip link add br0 type bridge && ip link add p0 type veth peer name p1 && "
                  "ip link set p0 master br0 && ip addr add 192.168.1.1/24 dev br0 && "
                  "ip addr add 192.168.1.2/24 dev br0 && ip link set br0 up");
    auto env = std::map<std::string, std::string>{{"NRV_ROOT", root_.path()}};
    NS_CHECK_EQ(run_service({"setportprio", "main", "br0", "p0"}, env).status, 0);
    auto port = nettest::bridge_port("p0");
    NS_CHECK_EQ(port["priority"].str(), "12");
    // The entry carries the flags 1 and 0, yet hairpin and root_block both read true, so the two
    // flag fields cannot be taken as plain copies.
    NS_CHECK_EQ(port["hairpin"].str(), "true");
    NS_CHECK_EQ(port["root_block"].str(), "true");
    NS_CHECK_EQ(port["cost"].str(), "77");
    auto br = run_service({"getbridge", "main", "p0"}, env);
    NS_CHECK_EQ(br.status, 0);
    NS_CHECK_EQ(br.out, "br0\n");
    auto none = run_service({"getbridge", "main", "p1"}, env);
    NS_CHECK_EQ(none.status, 1);
    NS_CHECK_EQ(none.out, "");
    auto ipm = run_service({"getipmask", "main", "br0"}, env);
    NS_CHECK_EQ(ipm.status, 0);
    // br0 has two addresses, and the first one added is the one printed.
    NS_CHECK_EQ(ipm.out, "192.168.1.1/24");
    NS_CHECK_EQ(run_service({"getipmask", "main", "p1"}, env).status, 1);
  });
  EXPECT_NE(root_.log().find("bridgesif: skipped \"br0>p0>x\": bad field"), std::string::npos) << root_.log();
}
