// The bed for real traffic through the router's ruleset: three named
// namespaces (an uplink with three source addresses, the router running
// `service firewall ...`, a LAN host) joined by veth pairs, IPv4 and IPv6.
//   uplink  wan0 203.0.113.1/.50/.60, 2001:db8:1::1   (the WAN side)
//   router  eth0 203.0.113.2, 2001:db8:1::2; br0 192.168.1.1, 2001:db8:2::1
//   LAN     eth0 192.168.1.20, 2001:db8:2::20 (default routes via the router)
// Listeners are dual-stack. Probes run a few lines of Python in a namespace.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/nvram.h"
#include "support/testenv.h"

namespace nrv::test {

class FirewallBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    std::string p = "nrvfw-" + std::to_string(getpid()) + "-";
    wan_ = p + "w";
    rtr_ = p + "r";
    lan_ = p + "l";
    for (auto* ns : {&wan_, &rtr_, &lan_}) {
      ASSERT_EQ(sh("ip netns add " + *ns), 0);
      made_.push_back(*ns);
      // No duplicate address detection: addresses are usable at once.
      ASSERT_EQ(in(*ns, "ip link set lo up && sysctl -qw net.ipv6.conf.default.accept_dad=0 && "
                        "sysctl -qw net.ipv6.conf.all.accept_dad=0"), 0);
    }
    ASSERT_EQ(sh("ip link add eth0 netns " + rtr_ + " type veth peer name wan0 netns " + wan_), 0);
    ASSERT_EQ(sh("ip link add br0 netns " + rtr_ + " type veth peer name eth0 netns " + lan_), 0);
    ASSERT_EQ(in(wan_, "ip addr add 203.0.113.1/24 dev wan0 && ip addr add 203.0.113.50/24 dev wan0 && "
                       "ip addr add 203.0.113.60/24 dev wan0 && ip -6 addr add 2001:db8:1::1/64 dev wan0 nodad && "
                       "ip link set wan0 up"), 0);
    ASSERT_EQ(in(rtr_, "ip addr add 203.0.113.2/24 dev eth0 && ip -6 addr add 2001:db8:1::2/64 dev eth0 nodad && "
                       "ip link set eth0 up && ip addr add 192.168.1.1/24 dev br0 && "
                       "ip -6 addr add 2001:db8:2::1/64 dev br0 nodad && ip link set br0 up && "
                       "sysctl -qw net.ipv4.ip_forward=1 && sysctl -qw net.ipv6.conf.all.forwarding=1"), 0);
    ASSERT_EQ(in(lan_, "ip addr add 192.168.1.20/24 dev eth0 && ip -6 addr add 2001:db8:2::20/64 dev eth0 nodad && "
                       "ip link set eth0 up && ip route add default via 192.168.1.1 && "
                       "ip -6 route add default via 2001:db8:2::1"), 0);
    ASSERT_EQ(in(wan_, "ip -6 route add 2001:db8:2::/64 via 2001:db8:1::2"), 0);
    listen(lan_, 80);
    listen(lan_, 81);
    listen(rtr_, 80);  // the router's web interface
  }

  void TearDown() override {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (auto& ns : made_) sh("ip netns del " + ns);
  }

  static int sh(const std::string& cmd) { return run_program({"sh", "-c", cmd}).status; }
  static int in(const std::string& ns, const std::string& cmd) {
    return run_program({"ip", "netns", "exec", ns, "sh", "-c", cmd}).status;
  }
  static std::string out(const std::string& ns, const std::string& cmd) {
    return run_program({"ip", "netns", "exec", ns, "sh", "-c", cmd}).out;
  }

  void background(const std::string& ns, const std::string& code) {
    pid_t pid = fork();
    if (pid == 0) {
      execlp("ip", "ip", "netns", "exec", ns.c_str(), "python3", "-c", code.c_str(), (char*)nullptr);
      _exit(127);
    }
    pids_.push_back(pid);
  }
  // A TCP listener on every address, IPv4 and IPv6.
  void listen(const std::string& ns, int port) {
    background(ns, "import socket,time\ns=socket.socket(socket.AF_INET6)\n"
                   "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                   "s.setsockopt(socket.IPPROTO_IPV6,socket.IPV6_V6ONLY,0)\n"
                   "s.bind(('::'," + std::to_string(port) + "))\ns.listen(64)\ntime.sleep(600)\n");
    for (int i = 0; i < 50 && in(ns, "ss -ltn | grep -q ':" + std::to_string(port) + " '") != 0; ++i) usleep(100000);
  }
  // A UDP service on every address that answers each datagram.
  void listen_udp(const std::string& ns, int port) {
    background(ns, "import socket\ns=socket.socket(socket.AF_INET6,socket.SOCK_DGRAM)\n"
                   "s.setsockopt(socket.IPPROTO_IPV6,socket.IPV6_V6ONLY,0)\n"
                   "s.bind(('::'," + std::to_string(port) + "))\n"
                   "while True:\n d,a=s.recvfrom(512)\n s.sendto(b'answer',a)\n");
    for (int i = 0; i < 50 && in(ns, "ss -lun | grep -q ':" + std::to_string(port) + " '") != 0; ++i) usleep(100000);
  }

  // A TCP connection from `src` ("" for any) in `ns` to `dst` (an IPv6
  // link-local address with "%iface"): "open", "reset" (refused at once),
  // "timeout", or "error N" (an ICMP refusal: its errno).
  std::string tcp(const std::string& ns, const std::string& src, const std::string& dst, int port) {
    std::string code =
        "import socket\nai=socket.getaddrinfo('" + dst + "'," + std::to_string(port) + ",0,socket.SOCK_STREAM)[0]\n"
        "s=socket.socket(ai[0],socket.SOCK_STREAM)\ns.settimeout(1.5)\n"
        "if '" + src + "': s.bind(('" + src + "',0))\n"
        "try:\n s.connect(ai[4]); print('open')\n"
        "except ConnectionRefusedError: print('reset')\n"
        "except socket.timeout: print('timeout')\n"
        "except OSError as e: print('error %d' % e.errno)\n";
    std::string r = run_program({"ip", "netns", "exec", ns, "python3", "-c", code}).out;
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  }
  // Many probes at once from `ns`: "tcp DST PORT" or "udp DST PORT" each;
  // the outcome of each in order ("open", "reset", "timeout", "error N" for
  // TCP; "answer" or "none" for UDP).
  std::vector<std::string> probes(const std::string& ns, const std::vector<std::string>& what) {
    std::string list;
    for (const auto& w : what) list += "'" + w + "',";
    std::string code =
        "import socket,concurrent.futures as cf\n"
        "def probe(w):\n"
        " kind,dst,port=w.split()\n"
        " t=socket.SOCK_STREAM if kind=='tcp' else socket.SOCK_DGRAM\n"
        " ai=socket.getaddrinfo(dst,int(port),0,t)[0]\n"
        " s=socket.socket(ai[0],t)\n s.settimeout(1.5)\n"
        " try:\n"
        "  if kind=='udp':\n   s.sendto(b'q',ai[4]); s.recvfrom(512); return 'answer'\n"
        "  s.connect(ai[4]); return 'open'\n"
        " except ConnectionRefusedError: return 'reset' if kind=='tcp' else 'none'\n"
        " except socket.timeout: return 'timeout' if kind=='tcp' else 'none'\n"
        " except OSError as e: return 'error %d' % e.errno if kind=='tcp' else 'none'\n"
        "with cf.ThreadPoolExecutor(64) as ex:\n"
        " for r in ex.map(probe,[" + list + "]): print(r)\n";
    std::string r = run_program({"ip", "netns", "exec", ns, "python3", "-c", code}).out;
    std::vector<std::string> out;
    for (size_t at = 0; at < r.size();) {
      size_t nl = r.find('\n', at);
      if (nl == std::string::npos) nl = r.size();
      out.push_back(r.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  // A UDP datagram to `dst`: true when an answer comes back.
  bool udp_answers(const std::string& ns, const std::string& dst, int port) {
    std::string code = "import socket\nai=socket.getaddrinfo('" + dst + "'," + std::to_string(port) +
                       ",0,socket.SOCK_DGRAM)[0]\ns=socket.socket(ai[0],socket.SOCK_DGRAM)\ns.settimeout(1)\n"
                       "s.sendto(b'q',ai[4])\ntry:\n s.recvfrom(512); print('answer')\nexcept OSError: pass\n";
    return run_program({"ip", "netns", "exec", ns, "python3", "-c", code}).out.find("answer") != std::string::npos;
  }

  bool connects_from(const std::string& ns, const std::string& src, const std::string& dst, int port) {
    return tcp(ns, src, dst, port) == "open";
  }
  // From the uplink to the router's WAN address.
  bool connects(const std::string& src, int port) { return connects_from(wan_, src, "203.0.113.2", port); }

  // The program under `name` ("service", or a link to it such as "filter")
  // in the router, with the root prefix and stand-ins for the module and
  // bandwidth tools; `now` ("YYYY-MM-DD HH:MM", or "") is its clock.
  RunResult in_router(const TempRoot& root, const std::string& name, const std::vector<std::string>& args,
                      const std::string& now = "") {
    std::string bin = root.at("/bin");
    std::filesystem::create_directories(bin);
    for (const char* tool : {"insmod", "rmmod", "wrtbwmon"})
      root.write(std::string("/bin/") + tool, "#!/bin/sh\nexit 0\n", 0755);
    std::vector<std::string> argv{"ip", "netns", "exec", rtr_, "env", "NRV_ROOT=" + root.path(),
                                  "NRV_LOG=" + root.at("/.log"), "PATH=" + bin + ":" + std::getenv("PATH")};
    if (!now.empty()) argv.push_back("NRV_NOW=" + now);
    argv.push_back((std::filesystem::path(service_bin()).parent_path() / name).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }
  // `service firewall <method>` in the router; the loaded rules must hold
  // `loaded` (a sign that the load went through) unless it is null.
  void firewall(const TempRoot& root, const char* loaded, const char* method = "start", const std::string& now = "") {
    RunResult r = in_router(root, "service", {"firewall", method}, now);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!loaded) return;
    RunResult save = run_program({"ip", "netns", "exec", rtr_, "iptables-save"});
    ASSERT_NE(save.out.find(loaded), std::string::npos) << root.log() << save.out;
  }
  void start_firewall(const TempRoot& root, bool wan_up = true) {
    firewall(root, wan_up ? "--dport 8080" : "-A INPUT");
  }

  static void set_all(std::initializer_list<std::pair<const char*, const char*>> settings) {
    for (auto [k, v] : settings) nvram_set(k, v);
  }
  // The router and its LAN as most tests have them.
  static void base_settings() {
    set_all({{"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
             {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"http_lanport", "80"}});
  }
  // The uplink reaches the LAN by routing through the router (no NAT needed).
  void route_wan_to_lan() { ASSERT_EQ(in(wan_, "ip route add 192.168.1.0/24 via 203.0.113.2"), 0); }
  bool pings(const std::string& ns, const std::string& dst) {
    return run_program({"ip", "netns", "exec", ns, "ping", "-c1", "-W1", dst}).status == 0;
  }
  // The link-local address of `dev` in `ns`.
  std::string link_local(const std::string& ns, const std::string& dev) {
    std::string o = out(ns, "ip -6 -o addr show dev " + dev + " scope link");
    auto at = o.find("inet6 ");
    if (at == std::string::npos) return "";
    at += 6;
    return o.substr(at, o.find('/', at) - at);
  }

  std::string wan_, rtr_, lan_;
  std::vector<std::string> made_;
  std::vector<pid_t> pids_;
};

}  // namespace nrv::test
