// Shaping with real traffic: an uplink namespace, the router running
// `service qos start` (and `service firewall start`), and two LAN hosts, one
// a MAC client and one an address client. The five fixed classes and the
// clients' classes carry the configured rates; traffic lands in the class
// its settings give it (class byte counters); what arrives from the WAN is
// queued through imq0; a second start leaves the same state; a stop
// removes it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::RunResult;

struct Class {
  std::string rate, ceil, parent;
  long long bytes = -1;
};

// "class htb 1:213 parent 1:210 leaf 213: prio 2 rate 150Kbit ceil 1Mbit ..."
// then " Sent N bytes ...".
std::map<std::string, Class> parse_classes(const std::string& text) {
  std::map<std::string, Class> out;
  std::istringstream in(text);
  std::string line, current;
  static const std::regex head(R"(^class htb (\S+) (?:root|parent (\S+)).* rate (\S+) ceil (\S+))");
  static const std::regex sent(R"(^ Sent (\d+) bytes)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, head)) {
      current = m[1];
      out[current] = {m[3], m[4], m[2], -1};
    } else if (!current.empty() && std::regex_search(line, m, sent)) {
      out[current].bytes = std::stoll(m[1]);
    }
  }
  return out;
}

class QosTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    std::string p = "nrvqos-" + std::to_string(getpid()) + "-";
    wan_ = p + "w";
    rtr_ = p + "r";
    lan1_ = p + "l1";
    lan2_ = p + "l2";
    for (auto* ns : {&wan_, &rtr_, &lan1_, &lan2_}) {
      ASSERT_EQ(sh("ip netns add " + *ns), 0);
      made_.push_back(*ns);
      ASSERT_EQ(in(*ns, "ip link set lo up"), 0);
    }
    ASSERT_EQ(sh("ip link add eth1 netns " + rtr_ + " type veth peer name wan0 netns " + wan_), 0);
    ASSERT_EQ(sh("ip link add eth0 netns " + rtr_ + " type veth peer name eth0 netns " + lan1_), 0);
    ASSERT_EQ(sh("ip link add eth2 netns " + rtr_ + " type veth peer name eth0 netns " + lan2_), 0);
    ASSERT_EQ(in(wan_, "ip addr add 203.0.113.1/24 dev wan0 && ip link set wan0 up && "
                       "ip route add 192.168.0.0/16 via 203.0.113.2"), 0);
    ASSERT_EQ(in(rtr_, "ip addr add 203.0.113.2/24 dev eth1 && ip link set eth1 up && "
                       "ip addr add 192.168.1.1/24 dev eth0 && ip link set eth0 up && "
                       "ip addr add 192.168.2.1/24 dev eth2 && ip link set eth2 up && "
                       "sysctl -qw net.ipv4.ip_forward=1"), 0);
    ASSERT_EQ(in(lan1_, "ip link set eth0 address 02:00:00:00:00:20 && ip addr add 192.168.1.20/24 dev eth0 && "
                        "ip link set eth0 up && ip route add default via 192.168.1.1"), 0);
    ASSERT_EQ(in(lan2_, "ip addr add 192.168.2.30/24 dev eth0 && ip link set eth0 up && "
                        "ip route add default via 192.168.2.1"), 0);
    bin_ = root_.at("/bin");
    std::filesystem::create_directories(bin_);
    for (const char* tool : {"insmod", "rmmod", "wrtbwmon", "ip6tables", "ip6tables-restore", "ip6tables-save"})
      root_.write(std::string("/bin/") + tool, "#!/bin/sh\nexit 0\n", 0755);
    for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "203.0.113.2"}, {"wanup", "1"},
             {"lan_ifname", "eth0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
             {"wshaper_enable", "1"}, {"wshaper_dev", "WAN"}, {"wshaper_uplink", "2000"},
             {"wshaper_downlink", "8000"}, {"mtu_enable", "1"}, {"wan_mtu", "1500"},
             {"svqos_svcs", "probe udp 5001 10 |"}, {"svqos_pkts", "ICMP |"},
             {"svqos_macs", "02:00:00:00:00:20 1000 3000 pc 0 20 |"}, {"svqos_ips", "192.168.2.30 600 2400 0 40 |"}})
      nvram_set(k, v);
  }

  void TearDown() override {
    for (auto& ns : made_) sh("ip netns del " + ns);
  }

  static int sh(const std::string& cmd) { return run_program({"sh", "-c", cmd}).status; }
  static int in(const std::string& ns, const std::string& cmd) {
    return run_program({"ip", "netns", "exec", ns, "sh", "-c", cmd}).status;
  }
  static std::string out(const std::string& ns, const std::string& cmd) {
    return run_program({"ip", "netns", "exec", ns, "sh", "-c", cmd}).out;
  }

  RunResult service(const std::string& row, const std::string& method) {
    return run_program({"ip", "netns", "exec", rtr_, "env", "NRV_ROOT=" + root_.path(),
                        "NRV_LOG=" + root_.at("/.log"), "PATH=" + bin_ + ":" + std::getenv("PATH"),
                        nrv::test::service_bin(), row, method});
  }

  // `count` UDP datagrams of 1000 bytes from namespace `ns` to dst:port.
  void udp(const std::string& ns, const std::string& dst, int port, int count = 20) {
    std::string code = "import socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\nfor i in range(" +
                       std::to_string(count) + "): s.sendto(b'x'*1000,('" + dst + "'," + std::to_string(port) + "))\n";
    EXPECT_EQ(run_program({"ip", "netns", "exec", ns, "python3", "-c", code}).status, 0);
    usleep(300000);  // let the shaper send them on
  }

  std::map<std::string, Class> classes(const std::string& dev) {
    return parse_classes(out(rtr_, "tc -s class show dev " + dev));
  }

  // What a start leaves: the classification chains and everything of tc
  // on the shaped devices, without counters (a stray neighbour packet
  // passes unclassified) and without the kernel's running number of actions.
  std::string state() {
    std::string s;
    for (const char* dev : {"eth1", "imq0"})
      s += out(rtr_, std::string("tc qdisc show dev ") + dev + "; tc class show dev " + dev +
                         "; tc filter show dev " + dev + "; tc filter show dev " + dev + " ingress");
    s = std::regex_replace(s, std::regex(R"(\tindex \d+ ref)"), "\tindex N ref");
    s = std::regex_replace(s, std::regex(R"(direct_packets_stat \d+)"), "direct_packets_stat N");
    std::string save = out(rtr_, "iptables-save -t mangle");
    return s + std::regex_replace(save, std::regex(R"((^#.*\n)|( \[\d+:\d+\]))", std::regex::multiline), "");
  }

  nrv::test::TempRoot root_;
  std::string wan_, rtr_, lan1_, lan2_, bin_;
  std::vector<std::string> made_;
};

TEST_F(QosTraffic, ClassesRatesTrafficAndARepeatedStart) {
  RunResult r = service("qos", "start");
  ASSERT_EQ(r.status, 0) << r.err << root_.log();
  auto c = classes("eth1");
  // The link and the fixed levels at 50/25/15/7/3 % of the uplink.
  std::map<std::string, std::string> want = {{"1:1", "2Mbit"},    {"1:100", "1Mbit"},  {"1:10", "500Kbit"},
                                             {"1:20", "300Kbit"}, {"1:30", "140Kbit"}, {"1:40", "60Kbit"}};
  for (auto& [id, rate] : want) {
    EXPECT_EQ(c[id].rate, rate) << id << "\n" << root_.log();
    EXPECT_EQ(c[id].ceil, "2Mbit") << id;
  }
  // The MAC client's class 210 and the address client's 220, each with
  // four sub-classes, at their upload rates.
  EXPECT_EQ(c["1:210"].rate, "1Mbit");
  EXPECT_EQ(c["1:220"].rate, "600Kbit");
  for (const char* sub : {"1:211", "1:212", "1:213", "1:214"}) EXPECT_EQ(c[sub].parent, "1:210") << sub;
  for (const char* sub : {"1:221", "1:222", "1:223", "1:224"}) EXPECT_EQ(c[sub].parent, "1:220") << sub;
  EXPECT_EQ(classes("imq0")["1:1"].rate, "8Mbit");
  EXPECT_EQ(classes("imq0")["1:210"].rate, "3Mbit");

  struct Probe {
    const char* what;
    std::string ns, dst;
    int port;
    const char* dev;
    const char* cls;
  };
  const Probe probes[] = {
      {"the router's own traffic to the service port", rtr_, "203.0.113.1", 5001, "eth1", "1:10"},
      {"the MAC client to the service port: its premium class", lan1_, "203.0.113.1", 5001, "eth1", "1:212"},
      {"the MAC client elsewhere: its default class", lan1_, "203.0.113.1", 6000, "eth1", "1:213"},
      {"the address client elsewhere: its default class", lan2_, "203.0.113.1", 6000, "eth1", "1:223"},
      {"from the WAN through imq0, without the connmark action: its default class", wan_, "192.168.1.20", 7000,
       "imq0", "1:30"},
  };
  for (const auto& p : probes) {
    long long before = classes(p.dev)[p.cls].bytes;
    udp(p.ns, p.dst, p.port);
    long long after = classes(p.dev)[p.cls].bytes;
    EXPECT_GE(after - before, 20 * 1000) << p.what << " (" << p.dev << " " << p.cls << ")";
  }
  long long icmp = classes("eth1")["1:100"].bytes;
  EXPECT_EQ(in(rtr_, "ping -c 3 -i 0.2 -q 203.0.113.1 >/dev/null"), 0);
  EXPECT_GT(classes("eth1")["1:100"].bytes, icmp) << "ICMP goes to the maximum level";

  EXPECT_EQ(root_.read("/tmp/aqos_macs"), "02:00:00:00:00:20\n");
  EXPECT_EQ(root_.read("/tmp/aqos_ips"), "192.168.2.30\n");
  EXPECT_EQ(nvram_safe_get("qos_done"), std::string("1"));

  std::string first = state();
  ASSERT_EQ(service("qos", "start").status, 0);
  EXPECT_EQ(state(), first) << "a second start leaves the same state";
  for (const char* bad : {"failed", "refused"}) EXPECT_EQ(root_.log().find(bad), std::string::npos) << root_.log();

  // Fewer clients: the chains and classes of the old ones go.
  nvram_set("svqos_ips", "");
  nvram_set("svqos_devs", "eth2 100 100 0 30 |");
  ASSERT_EQ(service("qos", "start").status, 0);
  nvram_set("svqos_devs", "");
  ASSERT_EQ(service("qos", "start").status, 0);
  std::string save = out(rtr_, "iptables-save -t mangle");
  EXPECT_EQ(save.find("FILTER_eth2"), std::string::npos) << save;
  EXPECT_EQ(save.find("192.168.2.30"), std::string::npos) << save;
  EXPECT_EQ(classes("eth1").count("1:220"), 0u);

  // Switched off, the next start removes what the last one set up.
  nvram_set("wshaper_enable", "0");
  ASSERT_EQ(service("qos", "start").status, 0);
  EXPECT_TRUE(classes("eth1").empty());
  EXPECT_NE(in(rtr_, "ip link show imq0 2>/dev/null"), 0);
  nvram_set("wshaper_enable", "1");
  ASSERT_EQ(service("qos", "start").status, 0);
  EXPECT_EQ(classes("eth1")["1:1"].rate, "2Mbit");

  ASSERT_EQ(service("qos", "stop").status, 0);
  EXPECT_TRUE(classes("eth1").empty());
  EXPECT_NE(in(rtr_, "ip link show imq0 2>/dev/null"), 0) << "imq0 is gone";
  EXPECT_EQ(out(rtr_, "tc qdisc show dev eth1 ingress"), "");
  EXPECT_EQ(nvram_safe_get("qos_done"), std::string("0"));
}

// A tc that refuses the batch: the start reports it and "qos_done" stays 0.
TEST_F(QosTraffic, ARefusedBatchIsReported) {
  nvram_set("qos_done", "1");
  root_.write("/bin/tc", "#!/bin/sh\necho 'Error: nothing works' >&2\nexit 1\n", 0755);
  service("qos", "start");  // the dispatcher does not pass a start's result on
  EXPECT_NE(root_.log().find("failed (1): Error: nothing works"), std::string::npos) << root_.log();
  EXPECT_EQ(nvram_safe_get("qos_done"), std::string("0"));
}

// The firewall starts the shaping at its end; the ".firewall" user scripts
// run once per firewall start, after the classification is in place.
TEST_F(QosTraffic, FirewallStartEndsWithTheShaping) {
  root_.write("/jffs/etc/config/count.firewall",
              "#!/bin/sh\necho run >> " + root_.at("/tmp/script_runs") + "\n", 0755);
  RunResult r = service("firewall", "start");
  ASSERT_EQ(r.status, 0) << r.err << root_.log();
  EXPECT_EQ(classes("eth1")["1:1"].rate, "2Mbit") << root_.log();
  std::string save = out(rtr_, "iptables-save -t mangle");
  EXPECT_NE(save.find("-A PREROUTING -j FILTER_IN"), std::string::npos) << save;
  EXPECT_EQ(root_.read("/tmp/script_runs"), "run\n");

  ASSERT_EQ(service("firewall", "stop").status, 0);
  EXPECT_TRUE(classes("eth1").empty()) << "the firewall stop stops the shaping";
}

// With "filter_tos" the firewall marks the uplink's packets with the
// priority bit, and only that bit: the class the shaping gave them stays,
// and the TOS reset still finds them (its counter moves).
TEST_F(QosTraffic, UplinkPriorityBitKeepsTheClass) {
  nvram_set("filter_tos", "1");
  RunResult r = service("firewall", "start");
  ASSERT_EQ(r.status, 0) << r.err << root_.log();
  auto tos_packets = [&] {
    std::istringstream in(out(rtr_, "iptables -t mangle -L POSTROUTING -v -x -n"));
    for (std::string line; std::getline(in, line);)
      if (line.find("TOS set") != std::string::npos) return std::stoll(line);
    return -1LL;
  };
  const long long tos = tos_packets();
  ASSERT_GE(tos, 0) << out(rtr_, "iptables-save -t mangle");
  struct Probe {
    const char* what;
    std::string ns;
    int port;
    const char* cls;
  };
  const Probe probes[] = {
      {"the router's own traffic to the service port", rtr_, 5001, "1:10"},
      {"the MAC client to the service port", lan1_, 5001, "1:212"},
      {"the MAC client elsewhere", lan1_, 6000, "1:213"},
  };
  for (const auto& p : probes) {
    long long before = classes("eth1")[p.cls].bytes;
    udp(p.ns, "203.0.113.1", p.port);
    EXPECT_GE(classes("eth1")[p.cls].bytes - before, 20 * 1000) << p.what << " (" << p.cls << ")\n"
                                                                 << out(rtr_, "iptables-save -t mangle");
  }
  EXPECT_GE(tos_packets() - tos, 60) << "the TOS reset matches the marked packets";
  ASSERT_EQ(service("firewall", "stop").status, 0);
}

}  // namespace
