// The supplicant of a radio not driven by mac80211, and its command.
#include <cstdio>

#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "router/bridge_config.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wireless/security.h"
#include "wireless/station.h"
#include "wireless/wireless.h"

namespace nrv::wl {

const char* supplicant_debug_flag(std::string_view ifname) {
  std::string_view dbg = nvram_safe_get(std::string(ifname) + "_wpa_debug");
  // Every variant carries -B, which start_background_daemon relies on to see the supplicant go
  // into the background.
  return dbg == "1" ? "-Bds" : dbg == "2" ? "-Bdds" : dbg == "3" ? "-Bddds" : "-B";
}

int setup_legacy_supplicant(std::string_view ifname, const char* ssid) {
  std::string name(ifname);
  if (!nrv::valid_ifname(name)) {
    nrv_loginfo("wpa_supplicant", "not an interface name: no supplicant started");
    return -1;
  }
  StaEnv env = sta_env_from_system(name, false);
  // Overrides what the radio description says: this path always builds the older client file. A
  // null `ssid` leaves the field empty, and ssid_line then reads the setting.
  env.legacy = true;
  if (ssid) env.ssid = ssid;
  StaRun run(std::move(env));
  build_supplicant_conf(run);
  // Tested before commit, since commit returns 0 for this kind as well and the supplicant would
  // then be started without a new file.
  if (run.kind == StaRun::kNothing) return 0;
  if (commit(run) != 0) return -1;
  if (run.kind == StaRun::kEap) eval_va("iwpriv", name, "hostroaming", "2");

  nrv::Argv argv{"wpa_supplicant", "-P", "/var/run/" + name + "_wpa_supplicant.pid"};
  std::string_view mode = nvram_safe_get(name + "_mode");
  // With -b the supplicant also listens on the bridge, where the key frames of a bridged station
  // arrive.
  if ((mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik") && nvram_match(name + "_bridged", "1")) {
    // An EAP station joins the LAN bridge itself.
    std::string bridge = run.kind == StaRun::kEap ? nvram_safe_get("lan_ifname") : assigned_bridge(name);
    // A bad bridge name only drops the option; the supplicant still starts.
    if (nrv::valid_ifname(bridge)) argv.add("-b").add(bridge);
    else nrv_loginfo("wpa_supplicant", "%s: the bridge is not an interface name: not bridged", name.c_str());
  }
  argv.add(supplicant_debug_flag(name)).add("-Dwext").add("-i" + name).add("-c");
  argv.add("/tmp/" + name + "_wpa_supplicant.conf");
  return start_background_daemon(argv, "wpa_supplicant", name) == 0 ? 0 : -1;
}

}  // namespace nrv::wl

int supplicant_main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "%s <ifname> [ssid]\n", argv[0]);
    return 1;
  }
  // The second argument is optional; without it the stored SSID is used.
  return nrv::wl::setup_legacy_supplicant(argv[1], argc > 2 ? argv[2] : nullptr) == 0 ? 0 : 1;
}
