// What the OpenVPN stops undo besides the daemon: the files of the starts,
// the server's DHCP block, the client's policy routing and killswitch.
#include <string>
#include <vector>

#include "daemons/family.h"
#include "daemons/openvpn.h"
#include "platform/net/route_ext.h"
#include "platform/net/rules.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/scripts.h"
#include "router/wan.h"
#include "text/validate.h"

namespace nrv::openvpn {
namespace {

// True when the instance was started since its last stop (its scripts are
// there). A daemon that died (killed, crashed) never ran its route-down
// script: the rules and routes its route-up script made would outlive it,
// so the stop runs it.
bool started(const char* dir, bool ran) {
  const std::string script = std::string(dir) + "/route-down.sh";
  if (!owner_executable(script)) return ran;
  if (!ran) run_script(script, {}, true);
  return true;
}

void remove_instance_files(const char* dir, const auto& keys, const auto& files) {
  const std::string d = std::string(dir) + "/";
  for (const KeyFile& k : keys) remove_file(d + k.file);
  for (const char* f : files) remove_file(d + f);
}

}  // namespace

void clean_policy_table() {
  route_flush_table(kPolicyTable);
  rule_del_table(kPolicyTable);
}

void server_cleanup(bool ran) {
  const bool ours = started(kServerDir, ran);
  remove_instance_files(kServerDir, kServerKeys, kServerFiles);
  remove_file(kServerFwScript);
  if (!ours) return;
  for (auto [chain, dir] : {std::pair{"POSTROUTING", "-o"}, std::pair{"PREROUTING", "-i"}}) {
    Argv argv{"ebtables", "-t", "nat", "-D", chain, dir, kServerTap};
    for (const char* w : kDhcpBlock) argv.add(w);
    argv.run_silent();
  }
}

// Its policy table, rules and killswitch go only when it was started: the
// WAN-up runs this stop for a disabled client every time, and table 10 may
// then be someone else's.
void client_cleanup(bool ran) {
  const bool ours = started(kClientDir, ran);
  remove_instance_files(kClientDir, kClientKeys, kClientFiles);
  remove_file(kClientFwScript);
  remove_file(kClientUndo);
  if (!ours) return;
  clean_policy_table();
  const std::string wan = safe_get_wan_face();
  if (valid_ifname(wan)) daemons::replace_rule("", "FORWARD", {"-o", wan, "-j", "DROP"}, false);
  eval_va_silence("/usr/bin/controlovpnwdog.sh", "0");
}

}  // namespace nrv::openvpn
