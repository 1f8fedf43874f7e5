// What an access restriction can name: the service definitions (built in,
// and the owner's own in "filter_services") and the address lists of the
// telemetry services.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/validate.h"

namespace nrv::fw {

enum class SvcProto { tcp, udp, both, icmp, dpi, risk, p2p };

struct Service {
  std::string name;
  SvcProto proto;
  PortRange ports{0, 0};  // tcp, udp and both only
};

// Definitions in their stored form, separated by "<&nbsp;>": three fields
// in any order, each a marker ("$NAME:", "$PROT:", "$PORT:"), the field's
// length as three digits, ':' and the field. A definition that lacks a
// field, or whose fields do not parse, is left out with a log line under `key`.
std::vector<Service> parse_services(std::string_view key, std::string_view text);
// The built-in definitions, then those of "filter_services".
std::vector<Service> filter_services();

// The addresses ("a.b.c.d/n" or "a.b.c.d") of a telemetry service, and the
// DNS block list the service switches on; empty and null for other names.
struct Telemetry {
  std::string_view name;
  std::span<const std::string_view> blocks;
  const char* dns_flag;  // "dnsmasq_ms_telemetry", "dnsmasq_ubnt_telemetry" or null
};
const Telemetry* find_telemetry(std::string_view name);
std::span<const Telemetry> telemetry_lists();

}  // namespace nrv::fw
