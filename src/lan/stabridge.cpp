// The relay daemon of a wireless client bridge: relayd between the bridge
// that holds the client interface and the interface itself.
#include <string>

#include "lan/lan.h"
#include "lan/lan_util.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/root.h"
#include "router/bridge_config.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/validate.h"

using nrv::lan::log;

int start_stabridge() {
  auto wet = getWET();
  if (!wet) return 0;
  const std::string& dev = *wet;
  std::string bridge = getBridge(dev).value_or(assigned_bridge(dev));
  auto lan_ip = nrv::lan::ipv4_setting("lan_ipaddr");
  if (!nrv::valid_ifname(dev) || !lan_ip) {
    log("relayd not started: bad interface or lan_ipaddr");
    return -1;
  }
  std::vector<std::string> args{"-I", bridge, "-I", dev};
  if (nvram_match(dev + "_relayd_gw_auto", "0")) {
    auto gw = nrv::lan::ipv4_setting(dev + "_relayd_gw_ipaddr");
    if (!gw) {
      log("relayd not started: bad %s_relayd_gw_ipaddr", dev.c_str());
      return -1;
    }
    args.insert(args.end(), {"-G", *gw});
  }
  args.insert(args.end(), {"-L", *lan_ip, "-D", "-B"});

  nrv::Argv cmd;
  if (nvram_match(dev + "_relayd_debug", "1")) {
    // The values stay out of the shell line: they arrive as "$@".
    std::string line = "relayd \"$@\" 2>&1 | " + nrv::sh_quote(nrv::rooted("/usr/bin/logger"));
    cmd = nrv::Argv{"/bin/sh", "-c", line, "relayd"};
    args.push_back("-dd");
  } else {
    cmd = nrv::Argv{"relayd"};
  }
  for (const auto& a : args) cmd.add(a);
  return cmd.start_logged();
}
