// Security of radios not driven by mac80211, and starting hostapd.
#include <unistd.h>

#include <csignal>

#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/ap_internal.h"
#include "wireless/radio_setup.h"
#include "wireless/security.h"

namespace nrv::wl {
namespace {

// Waits up to `ms` milliseconds for a process to end; true once it has.
bool wait_gone(long long pid, int ms) {
  for (int waited = 0; process_alive(static_cast<pid_t>(pid)); waited += 20) {
    if (waited >= ms) return false;
    ::usleep(20 * 1000);
  }
  return true;
}

// An interface of the older family beacons as soon as it is up, open until
// its daemon sets the keys: one whose security is not in place goes down.
int keep_down(const std::string& ifname) {
  ifconfig(ifname.c_str(), 0, nullptr, nullptr);
  return -1;
}

}  // namespace

int launch_hostapd(std::string_view conf, std::string_view ifname) {
  std::string name(ifname);
  std::string pidfile = "/var/run/" + name + "_hostapd.pid";
  // Only a hostapd is stopped (a stale file may name any process by now),
  // and the new one starts once it is gone: while it lives, it holds the
  // control sockets the new one needs.
  if (long long pid = pid_in_file(pidfile); pid > 0 && runs_as(pid, "hostapd")) {
    nrv_kill(static_cast<pid_t>(pid), SIGTERM);
    if (!wait_gone(pid, 5000)) {
      nrv_loginfo("hostapd", "old daemon on %s with pid %lld hangs, send SIGKILL", name.c_str(), pid);
      nrv_kill(static_cast<pid_t>(pid), SIGKILL);
      wait_gone(pid, 2000);
    }
  }
  nrv::Argv argv{"hostapd", "-B", "-P", pidfile};
  std::string_view dbg = nvram_safe_get(name + "_wpa_debug");
  if (dbg == "1" || dbg == "2" || dbg == "3") {
    argv.add(dbg == "1" ? "-d" : dbg == "2" ? "-dd" : "-ddd");
    argv.add("-f").add("/tmp/" + name + "_debug");
  }
  argv.add(conf);
  return start_background_daemon(argv, "hostapd", name);
}

int start_background_daemon(const nrv::Argv& argv, const char* tag, std::string_view ifname) {
  // "-B" returns once the daemon runs and its control socket is up.
  int rc = nrv::run_argv(argv.words(), nullptr, 20, nullptr, true);
  if (rc != 0) {
    std::string name(ifname);
    nrv_loginfo(tag, "failed to start on %s (exit %d)", name.c_str(), rc);
  }
  return rc;
}

int setup_legacy_security(std::string_view ifname) {
  std::string name(ifname);
  if (!nrv::valid_ifname(name)) return -1;
  ApOutput out;
  Bss b(out, name, get_wan_ipaddr());
  if (b.akm.value == "8021X") return 0;
  load_wifi_crypto_modules(out, name);
  std::string conf = "/tmp/" + name + "_hostap.conf";

  if (b.akm.any(kWep) || b.akm.any(kPersonal | kEnterprise)) {
    b.line("interface", name);
    if (b.akm.any(kWep)) {
      security_led_on(b);
      write_bridge_line(b);
      b.raw("driver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\nlogger_stdout_level=2\n"
            "debug=0\n");
      write_wep_keys(b);
    } else {
      b.raw("driver=madwifi\n");
      write_hostapd_security(b, true);
      b.raw("\n");
      b.raw(b.r.raw("config"));
    }
    if (b.r.refused()) return keep_down(name);  // logged by the reader
    int rc = apply_side_work(out);
    if (nrv::write_file(conf, b.t, 0600) != 0) {
      nrv_loginfo("hostapd", "cannot write %s: the access point %s stays down", conf.c_str(), name.c_str());
      return keep_down(name);
    }
    if (launch_hostapd(conf, name) != 0) {
      nrv_loginfo("hostapd", "the access point %s stays down", name.c_str());
      return keep_down(name);
    }
    return rc;
  }
  apply_side_work(out);
  if (b.akm.value == "radius") {
    std::string_view type = b.r.raw("radmactype");
    nrv::Argv argv{"wrt-radauth"};
    if (type.empty() || type == "0") argv.add("-n1");
    else if (type == "1") argv.add("-n2");
    else if (type == "2") argv.add("-n3");
    argv.add(name).add(b.r.raw("radius_ipaddr")).add(b.r.raw("radius_port")).add(b.r.raw("radius_key"));
    argv.add("1").add("1").add("0");
    return argv.start_logged();
  }
  return eval_va("iwconfig", name, "key", "off");
}

}  // namespace nrv::wl
