// Network beds: named network namespaces joined by veth pairs, for tests
// that need real traffic between a router and its neighbours.
//
//   nrv::test::RouterBed bed;            // "wan", "router", "lan"
//   if (!bed.ok()) GTEST_SKIP() << bed.why();
//   bed.sh("wan", "ip addr add 203.0.113.1/24 dev eth0");
//   bed.spawn("wan", {"python3", "-c", ...});
//   auto open = bed.tcp_open("wan", "203.0.113.2", nrv::test::well_known_ports());
//
// Names carry the test's pid and a tag, so beds of parallel tests never
// meet, and veths are made inside the namespaces, so names never clash with
// the host's. The destructor kills every process left in the bed's
// namespaces (the bed made them, so they are the test's), by pid, then
// removes the namespaces. Nothing reaches the host's network.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/testenv.h"

namespace nrv::test {

class NetBed {
 public:
  explicit NetBed(const std::string& tag);
  virtual ~NetBed();
  NetBed(const NetBed&) = delete;
  NetBed& operator=(const NetBed&) = delete;

  // False (with a reason) when the bed could not be made: not root, no
  // namespaces, or a step failed.
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // A namespace with "lo" up.
  bool add(const std::string& ns);
  // A veth pair: `a_if` in `a`, `b_if` in `b`, both up.
  bool link(const std::string& a, const std::string& a_if, const std::string& b, const std::string& b_if);
  // The real name of a namespace of the bed.
  std::string name(const std::string& ns) const;

  // Runs argv (a shell line for sh) inside a namespace and waits.
  RunResult run(const std::string& ns, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env = {}) const;
  RunResult sh(const std::string& ns, const std::string& line) const;
  // Starts argv inside a namespace in the background, output to `log`
  // (/dev/null when empty); it is killed with the bed.
  pid_t spawn(const std::string& ns, const std::vector<std::string>& argv, const std::string& log = "");

  // Probes from `ns` at once: the TCP ports of `addr` that accept a
  // connection, and the UDP ports that answer a datagram in any way (a
  // reply, or a refusal: an ICMP port-unreachable). `addr` may be an IPv6
  // link-local address with its scope ("fe80::1%eth0").
  std::vector<int> tcp_open(const std::string& ns, const std::string& addr, const std::vector<int>& ports) const;
  std::vector<int> udp_answering(const std::string& ns, const std::string& addr, const std::vector<int>& ports) const;
  // Listens in `ns` on every TCP and UDP port of `ports` that is free, on
  // every IPv4 address (UDP answers each datagram), so that a probe from
  // outside shows what the firewall lets through. Returns once listening.
  void listen_everywhere(const std::string& ns, const std::vector<int>& ports);

  // Waits up to `seconds` for `cond`; its last value.
  static bool wait_for(double seconds, const std::function<bool()>& cond);

 protected:
  void fail(const std::string& why) {
    if (why_.empty()) why_ = why;
  }

 private:
  std::string prefix_;
  std::vector<std::string> made_;
  std::vector<pid_t> pids_;
  std::string why_;
};

// The three namespaces of a router test: "wan" (the internet), "router" and
// "lan" (a LAN host), with the board's ports: the router's "ixp1" (uplink)
// to the WAN host's "eth0", the router's "ixp0" (LAN port) to the LAN host's
// "eth0". Nothing has an address yet.
class RouterBed : public NetBed {
 public:
  explicit RouterBed(const std::string& tag = "rtr");
};

// TCP and UDP ports 1-1023 and the well-known higher ones a router serves
// (UPnP, NAT-PMP, remote management, proxies, VPN, tor).
std::vector<int> well_known_ports();

}  // namespace nrv::test
