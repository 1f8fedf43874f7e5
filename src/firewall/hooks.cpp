#include "firewall/hooks.h"

#include "daemons/portals.h"
#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "qos/qos.h"
#include "router/service_rows.h"
#include "router/user_scripts.h"
#include "store/nvram.h"

namespace nrv::fw {
namespace {

bool wifidog_on() { return nvram_matchi("wd_enable", 1); }
bool chilli_on() { return nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1); }
bool vpncl_on() { return nvram_matchi("openvpncl_enable", 1); }
bool vpnsrv_on() { return nvram_matchi("openvpn_enable", 1); }
bool pppoeserver_on() { return nvram_matchi("pppoeserver_enabled", 1); }

// The OpenVPN services leave their firewall lines in these scripts.
int script(const char* path) { return f_exists(path) ? eval_va("/bin/sh", nrv::rooted(path)) : 0; }
int vpncl_fw() { return script("/tmp/openvpncl_fw.sh"); }
int vpnsrv_fw() { return script("/tmp/openvpnsrv_fw.sh"); }
// The PPPoE server's row lives in the uplink subsystem above this one: it
// is stopped and started again by name in child processes.
int pppoeserver_stop() { return nrv::stopservice_row("pppoeserver") ? 0 : -1; }
int pppoeserver_start() { return nrv::startservice_row("pppoeserver", false) ? 0 : -1; }
int bandwidth_monitor() { return eval_va("wrtbwmon", "setup", "/tmp/bw.db"); }
// Acceleration and shaping start through their hooks.
int sfe_start() { return run_hook(kHooks.start_sfe); }
int qos_start() { return run_hook(kHooks.start_qos); }

}  // namespace

// After each load, in this order. An entry with a stop but no start waits for
// its service's start routine: a stop alone would leave the service down.
const Restart kRestartAfterLoad[] = {
    {"wifidog", wifidog_on, stop_wifidog, start_wifidog},
    {"chilli", chilli_on, stop_chilli, start_chilli},
    {"openvpncl_fw.sh", vpncl_on, nullptr, vpncl_fw},
    {"openvpnsrv_fw.sh", vpnsrv_on, nullptr, vpnsrv_fw},
    {"pppoeserver", pppoeserver_on, pppoeserver_stop, pppoeserver_start},
    {"sfe", nullptr, nullptr, sfe_start},
    {"splashd", nullptr, stop_splashd, start_splashd},
    {"sysctl_config", nullptr, nullptr, start_sysctl_config},
    {"wrtbwmon", nullptr, nullptr, bandwidth_monitor},
    {"qos", nullptr, nullptr, qos_start},
};
const int kRestartAfterLoadCount = sizeof kRestartAfterLoad / sizeof kRestartAfterLoad[0];

const Hooks kHooks = {
    .run_custom_scripts = run_custom_scripts,
    .start_sfe = start_sfe,
    .stop_sfe = stop_sfe,
    .start_qos = nrv::qos::start_after_firewall,
    .stop_qos = stop_qos,
};

}  // namespace nrv::fw
