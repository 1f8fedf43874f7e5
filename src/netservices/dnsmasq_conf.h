// "/tmp/dnsmasq.conf" built from the settings (read from the store) and a
// view of the system (interfaces, addresses, upstream servers) that the start
// fills in and tests give directly. Every value taken from a setting or from
// the uplink is parsed by its type and printed back, so none can add a line
// or an option; a bad one is left out with a log line naming its key.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nrv::dns {

struct DnsmasqEnv {
  std::vector<std::string> interfaces;  // every interface of the system
  std::string wan_face;                 // the interface that carries the uplink
  bool client_bridge = false;           // a radio runs as client bridge
  bool jffs_leases = false;             // "/jffs/dnsmasq.leases" is usable
  std::vector<std::string> dns_servers; // the servers to hand out
  // An IPv6 address of an interface, "" when none.
  std::function<std::string(const std::string&)> ipv6_of;
};

// The system as the platform reports it now. jffs_leases is the caller's.
DnsmasqEnv current_env();

struct StaticLease {
  std::string mac, name, address;
};

struct DnsmasqConf {
  std::string text;
  std::vector<StaticLease> leases;  // the static leases written, in order
};

DnsmasqConf build_dnsmasq_conf(const DnsmasqEnv& env);

}  // namespace nrv::dns
