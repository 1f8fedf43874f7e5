// The heartbeat login's server choice and configuration file.
#pragma once

#include <optional>
#include <string>

namespace nrv::wan {

// The login server: "hb_server_ip" when set (not "0.0.0.0"); the provider's
// server label with the uplink's domain when that is one of the provider's
// regional domains; otherwise the uplink's gateway (logged).
struct HeartbeatServer {
  std::string server;
  std::string domain;  // "" for an address
};
HeartbeatServer heartbeat_server();

// "/tmp/bpalogin.conf" for `hb`; none (logged) when the user or password
// would not stay on its line, or there is no server.
std::optional<std::string> bpalogin_conf(const HeartbeatServer& hb);

// The login at boot (WAN_BOOT) or redial status; nothing unless "wan_proto"
// is "heartbeat".
void start_heartbeat(int status);

}  // namespace nrv::wan
