// Keeping the access point and station daemons alive, and the virtual
// interfaces up or down.
#include <csignal>

#include "platform/net/net.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/wifi/radio.h"
#include "router/service_rows.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"
#include "wireless/security.h"
#include "wireless/wireless.h"

namespace nrv::wl {
namespace {

enum Supervision { kCheck = 0, kForce = 1, kIfNeeded = 2 };

void restart_supplicant() {
  deconfigure_wifi();
  configure_wifi();
  // A station interface may carry the uplink.
  nrv::startservice_row("wan_boot", false);
}

void restart_hostapd(const std::string& ifname) {
  // An interface whose hostapd does not start gets no address; on the older
  // family it would beacon open, so it goes down.
  if (launch_hostapd("/tmp/" + ifname + "_hostap.conf", ifname) != 0) {
    if (!is_mac80211(ifname)) ifconfig(ifname.c_str(), 0, nullptr, nullptr);
    return;
  }
  if (!nvram_match(ifname + "_mode", "sta") && nvram_match(ifname + "_bridged", "0")) own_address(ifname);
  for (const auto& vif : vifs_of(ifname))
    if (nvram_match(vif + "_bridged", "0")) own_address(vif);
}

}  // namespace

std::vector<std::string> vifs_of(const std::string& radio) {
  std::vector<std::string> out;
  for (auto word : nrv::words(nvram_safe_get(radio + "_vifs"))) {
    if (nrv::valid_ifname(word)) out.emplace_back(word);
    else nrv_loginfo("wireless", "%s_vifs: an entry that is not an interface name is left out", radio.c_str());
  }
  return out;
}

bool runs_as(long long pid, std::string_view daemon) {
  for (pid_t p : pids_of(daemon))
    if (p == pid) return true;
  return false;
}

long long pid_in_file(const std::string& pidfile) {
  auto text = nrv::read_file(pidfile);
  if (!text) return -1;
  std::string t = *text;
  nrv::chomp(t);
  return nrv::parse_number(t, 1, 1 << 22).value_or(0);
}

void supervise_wifi_daemon(const std::string& ifname, int mode) {
  // Every station-like mode (client bridge and TDMA too) is the supplicant's.
  std::string_view m = nvram_safe_get(ifname + "_mode");
  bool sta = station_like(m);
  const char* daemon = sta ? "wpa_supplicant" : "hostapd";
  std::string pidfile = "/var/run/" + ifname + (sta ? "_wpa_supplicant.pid" : "_hostapd.pid");
  long long pid = pid_in_file(pidfile);
  if (pid < 0) {
    // Without a pid file there is none to bring back for a TDMA station (a
    // supplicant only as a repeater) or an access point without its file
    // (open on the older family, or its keys refused).
    bool never = sta ? m == "tdma" : !f_exists(("/tmp/" + ifname + "_hostap.conf").c_str());
    if (mode == kIfNeeded && !never) mode = kForce;
    if (mode != kForce) return;
    pid = 0;
  }
  if (pid < 1 && mode != kForce) return;
  if (pid >= 1) {
    // Only our daemon is signalled or counts as alive: by now the pid may
    // belong to any process.
    bool ours = runs_as(pid, daemon);
    if (mode == kForce) {
      if (ours) nrv_kill(static_cast<pid_t>(pid), SIGKILL);
    } else if (ours) {
      return;
    }
  }
  if (mode == kForce)
    nrv_loginfo(daemon, "daemon on %s with pid %lld is forced to be restarted....", ifname.c_str(), pid);
  else
    nrv_loginfo(daemon, "daemon on %s with pid %lld died, restarting....", ifname.c_str(), pid);
  if (sta) restart_supplicant();
  else restart_hostapd(ifname);
}

void supervise_wifi_daemons(int mode) {
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    std::string radio = nrv::format("wlan%d", i);
    if (nvram_match(radio + "_net_mode", "disabled")) continue;
    supervise_wifi_daemon(radio, mode);
    // On mac80211 radios the virtual interfaces are BSSes of the radio's
    // one hostapd.
    if (!is_mac80211(radio))
      for (const auto& vif : vifs_of(radio)) supervise_wifi_daemon(vif, mode);
  }
}

}  // namespace nrv::wl

int start_checkhostapd() {
  nrv::wl::supervise_wifi_daemons(nrv::wl::kCheck);
  return 0;
}

int start_restarthostapd() {
  nrv::wl::supervise_wifi_daemons(nrv::wl::kForce);
  return 0;
}

int start_restarthostapd_ifneeded() {
  nrv::wl::supervise_wifi_daemons(nrv::wl::kIfNeeded);
  return 0;
}

int start_vifs() {
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    std::string radio = nrv::format("wlan%d", i);
    bool legacy = !is_mac80211(radio);
    for (const auto& vif : nrv::wl::vifs_of(radio)) {
      // MAC filters of mac80211 interfaces are hostapd's.
      if (legacy) nrv::wl::set_legacy_macfilter(vif);
      if (nrv::wl::setting(vif + "_mode", "ap", true) == "sta") continue;
      if (nrv::wl::setting(vif + "_bridged", "1") == "1") nrv::wl::bridge_in(vif);
      else nrv::wl::own_address(vif);
    }
  }
  return 0;
}

int stop_vifs() {
  for (int i = 0, n = getdevicecount(); i < n; ++i)
    for (const auto& vif : nrv::wl::vifs_of(nrv::format("wlan%d", i))) ifconfig(vif.c_str(), 0, nullptr, nullptr);
  return 0;
}
