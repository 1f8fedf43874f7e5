// The uplink protocols' starts, run by start_wan once the interface is
// prepared, and the pieces the PPP links share with them.
#pragma once

#include <string>

namespace nrv::wan {

struct WanStart {
  int status;           // WAN_BOOT or WAN_REDIAL
  std::string proto;    // "wan_proto"
  std::string wanface;  // the interface that carries the uplink
  std::string ifname;   // "wan_ifname", or the station interface
};

// Starts the client of w.proto (static: the address and wan_done).
void start_protocol(const WanStart& w);

// Settings that name an interface or an address, checked: "" (and a log
// line naming the key) when the value is not one.
std::string ifname_setting(const char* key);
std::string address_setting(const char* key);

// Removes the tagged VDSL interfaces of `ifname` (".0007" and ".0008") that
// exist.
void remove_vdsl_vlans(const std::string& ifname);

}  // namespace nrv::wan
