// THE list of services the WAN-up processing restarts, with the functions
// that stop and start them. A null start waits for the row that supplies it.
#include "wan/uplink_services.h"

#include <cstring>

#include "daemons/daemons.h"
#include "daemons/routing.h"
#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "lan/routes.h"
#include "netservices/ddns.h"
#include "netservices/dnsmasq.h"
#include "netservices/ipv6.h"
#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "vpn/vpn.h"
#include "wan/links.h"
#include "wireless/wireless.h"

namespace nrv::wan {
namespace {

// The IPv6 client and server restart in a child process each, as the
// commands "stopservice <name> -f" and "startservice <name> -f".
int stopservice_dhcp6c() { return eval_va("stopservice", "dhcp6c", "-f"); }
int startservice_dhcp6c() { return eval_va("startservice", "dhcp6c", "-f"); }
int stopservice_dhcp6s() { return eval_va("stopservice", "dhcp6s", "-f"); }
int startservice_dhcp6s() { return eval_va("startservice", "dhcp6s", "-f"); }

// clang-format off
constexpr UplinkService kServices[] = {
    {"set_routes",       nullptr,               start_set_routes},
    {"upnp",             stop_upnp,             start_upnp},
    {"zebra",            stop_zebra,            start_zebra},
    {"wland",            stop_wland,            start_wland},
    {"dhcp6c",           stopservice_dhcp6c,    startservice_dhcp6c},
    {"dhcp6s",           stopservice_dhcp6s,    startservice_dhcp6s},
    {"redial",           stop_redial,           start_redial},
    {"dnsmasq",          nullptr,               restart_dnsmasq},
    {"openvpn",          stop_openvpn_wandone,  start_openvpn},
    {"openvpnserverwan", stop_openvpnserverwan, start_openvpnserverwan},
    {"dhcpfwd",          stop_dhcpfwd,          start_dhcpfwd},
    {"tor",              stop_tor,              start_tor},
    {"radvd",            stop_radvd,            start_radvd},
    {"igmprt",           stop_igmprt,           start_igmprt},
    {"duallink",         nullptr,               start_duallink},
    {"firewall",         nullptr,               start_firewall},
    {"process_monitor",  stop_process_monitor,  start_process_monitor},
    {"ddns",             stop_ddns,             start_ddns},
};
// clang-format on

const UplinkService* find(const char* name) {
  // The name must match exactly. The table lives as long as the program, so the returned pointer
  // stays valid.
  for (const UplinkService& s : kServices)
    if (std::strcmp(s.name, name) == 0) return &s;
  nrv_loginfo("wan", "no uplink service %s", name);
  return nullptr;
}

// Looks up the row and calls its start or stop function. The function's result is dropped, so
// callers learn of a failure only from what the service itself logs.
void run(const char* name, bool start) {
  const UplinkService* s = find(name);
  if (!s) return;
  // A row without a start does nothing in either direction: its stop is held back too, so a
  // service that could not be started again is not taken down.
  if (!s->start) {
    if (start) nrv_debug(4, "uplink: %s waits", name);
    return;
  }
  int (*fn)() = start ? s->start : s->stop;
  // Rows such as "dnsmasq" and "firewall" have no stop. Stopping them does nothing, and a restart
  // comes down to their start function alone.
  if (!fn) return;
  nrv_debug(4, "uplink: %s %s", start ? "start" : "stop", name);
  fn();
}

}  // namespace

// The span refers to the static table itself, in the order of its rows, and needs no copy.
std::span<const UplinkService> uplink_services() { return kServices; }

void uplink_stop(const char* name) { run(name, false); }
void uplink_start(const char* name) { run(name, true); }
// The start follows whatever the stop returned. Each half does its own lookup, so an unknown name
// is logged twice and nothing runs.
void uplink_restart(const char* name) {
  uplink_stop(name);
  uplink_start(name);
}

}  // namespace nrv::wan
