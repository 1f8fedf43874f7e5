// The DHCP client's command line and its lease hooks' shared pieces.
#pragma once

#include <string>
#include <vector>

namespace nrv::wan {

// The "udhcpc" argument vector for `ifname`, with the pid file and hook
// script as given (already under the root). `main_client`: the main WAN
// client (requested address, host name, vendor class outside "dhcp_auth");
// a secondary one (IPTV) carries none of those. A setting that is not a
// valid value for its option is left out with a log line naming the key.
std::vector<std::string> dhcpc_argv(const std::string& ifname, const std::string& pid_file, const std::string& script,
                                    bool main_client);

}  // namespace nrv::wan
