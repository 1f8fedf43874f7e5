// The members of the daemon family that a description covers whole, and the
// hooks of the few that need a little more.
#include <signal.h>

#include <string>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "router/factory.h"
#include "router/wan.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

using A = Arg;

// snmp: the telling member.
int snmp_tail(std::string& text) {
  // The .write hook of kSnmp, adding the two lines that no setting feeds. pass_persist makes snmpd
  // start the script once and keep asking it for values below that OID, so the path must be the
  // one daemon_path gives.
  text += "sysservices 9\n";
  text += "pass_persist .1.3.6.1.4.1.2021.255 " + daemon_path("/etc/wl_snmpd.sh") + "\n";
  return 0;
}
// Each row pairs a line pattern with the setting that fills it. The two communities also carry
// Check::kToken: in snmpd.conf a community is one word, and a second word on the line would be
// read as the source it is limited to.
const Line kSnmpLines[] = {
    {"syslocation %s", "snmpd_syslocation"}, {"syscontact %s", "snmpd_syscontact"},
    {"sysname %s", "snmpd_sysname"},         {"rocommunity %s", "snmpd_rocommunity", Check::kToken},
    {"rwcommunity %s", "snmpd_rwcommunity", Check::kToken},
};
const Arg kSnmpArgs[] = {{A::kWord, "snmpd"}, {A::kWord, "-c"}, {A::kConfPath}};
// Designated initializers have to follow the order in which Member declares its fields, here and
// in the descriptions below; a field left out takes its default.
const Member kSnmp{.name = "snmp",
                   .enable_key = "snmpd_enable",
                   .flags = kReload | kStopWhenDisabled,
                   .process = "snmpd",
                   .conf = "snmpd.conf",
                   .conf_mode = 0600,  // the communities are passwords
                   .lines = kSnmpLines,
                   .write = snmp_tail,
                   .args = kSnmpArgs};

const Arg kWolArgs[] = {{A::kWord, "wol"}};
const Member kWol{.name = "wol", .enable_key = "wol_enable", .args = kWolArgs};

const Arg kNotifierArgs[] = {{A::kWord, "notifier"}};
const Member kNotifier{
    .name = "notifier", .enable_key = "warn_enabled", .enable_is_one = true, .flags = kNoStopFirst, .args = kNotifierArgs};

const Arg kNstxdArgs[] = {{A::kWord, "nstxd"}};
const Member kNstxd{.name = "nstxd", .enable_key = "nstxd_enable", .enable_is_one = true, .args = kNstxdArgs};

// Wanted unless disable_watchdog is 1, and only while pidof finds no watchdog process. The second
// test makes a repeated start harmless: with one already running, the answer is no and no second
// copy is launched.
bool watchdog_wanted() { return !nvram_matchi("disable_watchdog", 1) && pidof("watchdog") < 1; }
const Arg kWatchdogArgs[] = {{A::kWord, "watchdog"}};
const Member kWatchdog{.name = "watchdog", .enable_fn = watchdog_wanted, .flags = kNoStopFirst, .args = kWatchdogArgs};

const Arg kPmonArgs[] = {{A::kWord, "process_monitor"}};
const Member kProcessMonitor{
    .name = "process_monitor", .enable_key = "pmonitor_enable", .flags = kNoStopFirst, .args = kPmonArgs};

const Arg kResetArgs[] = {{A::kWord, "resetbutton"}};
const Member kResetbutton{.name = "resetbutton", .flags = kNoStopFirst, .args = kResetArgs};

bool radio_timer_wanted() {
  bool timer = false, radio = false;
  // The two flags are gathered separately over radios 0 to 2, so the timer and the active radio
  // need not be the same one. With a timer set on radio 0 only and wlan1 the only one not
  // "disabled", both flags end up true and the daemon is wanted.
  for (int i = 0; i < 3; ++i) {
    timer |= !nvram_nmatch("0", "radio%d_timer_enable", i);
    radio |= !nvram_nmatch("disabled", "wlan%d_net_mode", i);
  }
  return timer && radio;
}
const Arg kRadioTimerArgs[] = {{A::kWord, "radio_timer"}};
const Member kRadioTimer{
    .name = "radio_timer", .enable_fn = radio_timer_wanted, .flags = kNoStopFirst, .args = kRadioTimerArgs};

const Arg kWlandArgs[] = {{A::kWord, "wland"}};
const Member kWland{.name = "wland", .args = kWlandArgs};

bool ttraff_wanted() {
  // An interface named in ttraff_iface settles it, whatever the WAN is. Without one there must be
  // a WAN to count on: wan_proto is not "disabled" and getWET() is false.
  if (!nvram_empty("ttraff_iface")) return true;
  return !nvram_match("wan_proto", "disabled") && !getWET();
}
const Arg kTtraffArgs[] = {{A::kWord, "ttraff"}};
const Member kTtraff{
    .name = "ttraff", .enable_key = "ttraff_enable", .enable_is_one = true, .enable_fn = ttraff_wanted, .args = kTtraffArgs};

int pppoerelay_args(nrv::Argv& argv) {
  auto sta = getSTA();
  // An interface from getSTA() takes precedence over wan_ifname. The refusal below names
  // wan_ifname in both cases, and it comes before anything is added to argv.
  std::string up = sta ? *sta : nvram_safe_get("wan_ifname");
  if (!nrv::valid_ifname(up)) {
    nrv_loginfo("pppoe-relay", "wan_ifname refused: not a valid interface name");
    return -1;
  }
  // In pppoe-relay -S names the interface towards the PPPoE servers and -C the one towards the
  // clients, so the upstream interface goes with -S and the LAN bridge with -C.
  argv.add("pppoe-relay").add("-S").add(up).add("-C").add("br0");
  return 0;
}
const Member kPppoerelay{
    .name = "pppoerelay", .enable_key = "pppoerelay_enable", .enable_is_one = true, .build_args = pppoerelay_args};

bool upnp_wanted() { return !nvram_match("wan_proto", "disabled"); }
int launch_upnp() {
  // A running daemon rereads its settings on SIGUSR1.
  if (killall("upnp", SIGUSR1) == 0) return 0;
  // Reached only when killall found no process to signal. A running daemon therefore never fails
  // on the interface check; only a fresh start does, and it returns -1 without launching anything.
  std::string wan = safe_get_wan_face();
  if (!nrv::valid_ifname(wan)) {
    nrv_loginfo("upnp", "no valid WAN interface, not started");
    return -1;
  }
  return nrv::Argv{"upnp", "-D", "-W", wan}.start_daemon("upnp");
}
const Member kUpnp{
    .name = "upnp", .enable_key = "upnp_enable", .enable_fn = upnp_wanted, .flags = kNoStopFirst, .launch = launch_upnp};

// The users file has a single account, root, as name and password separated by a colon. Because
// the password stands in it, the file gets mode 0600 below.
const Line kMactelnetdLines[] = {{"root:%s", "mactelnetd_passwd"}};
const Arg kMactelnetdArgs[] = {{A::kWord, "mactelnetd"}, {A::kWord, "-n"}};
const Member kMactelnetd{.name = "mactelnetd",
                         .enable_key = "mactelnetd_enable",
                         .conf = "/tmp/mactelnetd.users",
                         .conf_mode = 0600,
                         .lines = kMactelnetdLines,
                         .args = kMactelnetdArgs};

const Arg kGpsArgs[] = {{A::kWord, "/etc/config/gpsi.startup"}};
const Member kGps{.name = "gps", .flags = kNoStopFirst | kStartScript, .args = kGpsArgs};

// Fan thresholds of one board family, written straight to the sensor files.
int launch_hwmon() {
  // Both settings are multiplied by 100 before they are written: a hwmon_temp_max of 60 reaches
  // the sensor file as 6000.
  const int max = nvram_geti("hwmon_temp_max") * 100;
  const int hyst = nvram_geti("hwmon_temp_hyst") * 100;
  const struct {
    const char* dir;
    const char* sensor;
  } sensors[] = {{"/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028", "temp"},
                 {"/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028", "temp1"}};
  // The two rows are two sysfs paths to the device 0-0028, with file names that differ as well:
  // temp_max in the first, temp1_max in the second. Both are tried on each start and the results
  // of writeint are not looked at, so a path that the running kernel lacks does not keep the other
  // from being set.
  for (const auto& s : sensors) {
    writeint(nrv::format("%s/%s_max", s.dir, s.sensor).c_str(), max);
    writeint(nrv::format("%s/%s_max_hyst", s.dir, s.sensor).c_str(), hyst);
  }
  return 0;
}
const Member kHwmon{
    .name = "hwmon", .flags = kNoStopFirst, .launch = launch_hwmon, .log_tag = "hwmon", .log_msg = "successfully started"};

// Telnet is not wanted while the factory password is in use, since anyone who knows the default
// could then log in.
bool telnetd_wanted() { return !factory_password_in_use(); }
const Arg kTelnetdArgs[] = {{A::kWord, "telnetd"}};
const Member kTelnetd{.name = "telnetd", .enable_key = "telnetd_enable", .enable_fn = telnetd_wanted, .args = kTelnetdArgs};

bool dlna_rescan_wanted() { return nvram_matchi("dlna_enable", 1) && nvram_matchi("dlna_rescan", 1); }
int launch_dlna_rescan() {
  nrv_loginfo("minidlna", "Start rescan of folders");
  // The command's result is not passed on: the launch returns 0 however the rescan request ends.
  log_eval_va("minidlna", "-P", daemon_path("/var/run/minidlna/minidlna.pid"), "-U");
  return 0;
}
const Member kDlnaRescan{
    .name = "dlna_rescan", .enable_fn = dlna_rescan_wanted, .flags = kNoStopFirst, .launch = launch_dlna_rescan};

}  // namespace

}  // namespace nrv::daemons

using nrv::daemons::start_member;

// The descriptions above have internal linkage, so these global functions are how other files
// reach them. Each hands back the result of start_member, and a new member needs both a
// description and a function here.
int start_snmp() { return start_member(nrv::daemons::kSnmp); }
// A restart is the plain start; what has to differ for a running snmpd is left to start_member and
// the flags in kSnmp.
int restart_snmp() { return start_snmp(); }
int start_wol() { return start_member(nrv::daemons::kWol); }
int start_notifier() { return start_member(nrv::daemons::kNotifier); }
int start_nstxd() { return start_member(nrv::daemons::kNstxd); }
int start_watchdog() { return start_member(nrv::daemons::kWatchdog); }
int start_process_monitor() { return start_member(nrv::daemons::kProcessMonitor); }
int start_resetbutton() { return start_member(nrv::daemons::kResetbutton); }
int start_radio_timer() { return start_member(nrv::daemons::kRadioTimer); }
int start_wland() { return start_member(nrv::daemons::kWland); }
int start_ttraff() { return start_member(nrv::daemons::kTtraff); }
int start_pppoerelay() { return start_member(nrv::daemons::kPppoerelay); }
int start_upnp() { return start_member(nrv::daemons::kUpnp); }
int start_mactelnetd() { return start_member(nrv::daemons::kMactelnetd); }
int start_gps() { return start_member(nrv::daemons::kGps); }
int start_hwmon() { return start_member(nrv::daemons::kHwmon); }
int start_telnetd() { return start_member(nrv::daemons::kTelnetd); }
int start_dlna_rescan() { return start_member(nrv::daemons::kDlnaRescan); }
