// The OpenVPN server: its files under "/tmp/openvpn", then the daemon under
// the process name "openvpnserver" (a link to the program), so that it is
// told apart from the client.
#include "vpn/server.h"

#include <string>

#include "daemons/family.h"
#include "daemons/openvpn.h"
#include "daemons/stops.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/daemon_support.h"
#include "router/flash.h"
#include "store/nvram.h"
#include "vpn/common.h"
#include "vpn/vpn.h"

namespace nrv::vpn {
namespace {

using openvpn::kServerDir;

// The client-config default: on flash when it is mounted. An emptied
// setting takes the file away, or OpenVPN would go on reading it.
int write_ccd_default() {
  const bool flash = jffs_mounted();
  const char* dir = flash ? "/jffs/etc/openvpn/ccd" : "/tmp/openvpn/ccd";
  if (flash && !daemons::own_dir("openvpn", dir, 0700)) return -1;
  const std::string path = std::string(dir) + "/DEFAULT";
  const std::string text = nvram_safe_get("openvpn_ccddef");
  if (text.empty()) {
    remove_file(path);
    return 0;
  }
  std::string body = text;
  if (body.back() != '\n') body += '\n';
  if (write_file(path, body, 0600) == 0) return 0;
  nrv_loginfo("openvpn", "cannot write %s", path.c_str());
  return -1;
}

// The user/password check and its file; without the check, none is left.
void write_user_auth() {
  const std::string file = file_in(kServerDir, "openvpn-auth"), script = file_in(kServerDir, "quickAuth.sh");
  if (!server_user_auth()) {
    remove_file(file);
    remove_file(script);
    return;
  }
  if (write_file(file, server_auth_file(), 0600) != 0)
    nrv_loginfo("openvpn", "ERROR: Could not open %s to store usernames and passwords", file.c_str());
  if (write_file(script, server_auth_script(), 0700) != 0)
    nrv_loginfo("openvpn", "ERROR: Could not open username/password authentication script %s ", script.c_str());
}

}  // namespace
}  // namespace nrv::vpn

int start_openvpnserver() {
  using namespace nrv::vpn;
  stop_openvpnserver();
  if (!nvram_match("openvpn_enable", "1")) return 0;
  load_modules(false);
  update_timezone();
  nrv_loginfo("openvpn", "OpenVPN daemon (Server) starting/restarting...");
  if (!nrv::daemons::own_dir("openvpn", kServerDir, 0700) ||
      !nrv::daemons::own_dir("openvpn", "/tmp/openvpn/ccd", 0700))
    return -1;
  if (write_key_files(kServerDir, nrv::openvpn::kServerKeys) != 0 || write_ccd_default() != 0) return -1;
  for (auto [file, key] : {std::pair{"clcon.sh", "openvpn_clcon"}, std::pair{"cldiscon.sh", "openvpn_cldiscon"}}) {
    if (write_instance_file(kServerDir, file, std::string("#!/bin/sh\n") + nvram_safe_get(key) + "\n", 0700) != 0)
      return -1;
  }
  std::string conf;
  if (server_config(conf) != 0) return -1;
  // It may hold secrets: the static key's peers, the admin's own lines.
  if (write_instance_file(kServerDir, "openvpn.conf", conf, 0600) != 0) return -1;
  write_user_auth();
  if (write_instance_file(kServerDir, "route-up.sh", server_route_up(), 0700) != 0 ||
      write_instance_file(kServerDir, "route-down.sh", server_route_down(), 0700) != 0)
    return -1;
  nrv::make_symlink(nrv::rooted("/usr/sbin/openvpn"), "/tmp/openvpnserver");
  return launch("/tmp/openvpnserver", "openvpn", "openvpnserver");
}

int start_openvpnserverwan() { return nvram_match("openvpn_onwan", "1") ? start_openvpnserver() : 0; }
int start_openvpnserversys() { return nvram_match("openvpn_onwan", "0") ? start_openvpnserver() : 0; }
