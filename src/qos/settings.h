// The shaping lists of the settings, parsed. Entries are separated by "|";
// an entry with fewer fields than its list needs ends the list (logged when
// it is not blank), and an entry with a bad value is skipped with a log line
// naming the key, the rest of the list going on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/validate.h"

namespace nrv::qos {

// "svqos_svcs": "name protocol ports level |". The protocol word selects
// rules by substring: "udp", "tcp" ("both" is both), "dpi", "risk", "p2p".
struct Service {
  std::string name;
  bool udp = false, tcp = false, dpi = false, risk = false, p2p = false;
  std::optional<PortRange> ports;  // needed only for the UDP and TCP rules
  int level = 0;                   // one of the fixed levels
};

// Rates in kbit/s (0: the link's rate) and the client's level.
struct Rates {
  int up = 0, down = 0, lan = 0;
  int level = 0;
};
// "svqos_macs": "mac up down name lan level |"; "svqos_ips": "address up
// down lan level |" (an IPv4 address or network).
struct Client {
  std::string addr;  // printed from the parsed form
  Rates rates;
};
// "svqos_devs": "interface up down lan level [service] |"; a missing
// service or "none" means all services.
struct Device {
  std::string ifname;
  Rates rates;
  std::string service;  // "" for none
};

std::vector<Service> parse_services(std::string_view list);
std::vector<Client> parse_macs(std::string_view list);
std::vector<Client> parse_ips(std::string_view list);
std::vector<Device> parse_devs(std::string_view list);
// "svqos_pkts": "ICMP |ACK |SYN |...": "ICMP" or a TCP flag name.
std::vector<std::string> parse_pkts(std::string_view list);

// "wshaper_uplink", "wshaper_downlink": 1 to 10,000,000 kbit/s.
std::optional<int> parse_link_rate(std::string_view key, std::string_view value);
// "svqos_aqd": the leaf discipline; an unknown word logs and gives "sfq".
std::string leaf_discipline(std::string_view value);

// A port range as iptables takes it: "80" or "1000:2000".
std::string port_text(const PortRange& r);

}  // namespace nrv::qos
