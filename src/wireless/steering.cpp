// The local message bus and the band-steering daemon with its configuration.
#include <json-c/json.h>

#include <algorithm>
#include <memory>

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "wireless/radio_setup.h"
#include "wireless/steering.h"
#include "wireless/wireless.h"

namespace nrv::wl {
namespace {

enum class Kind { kNumber, kBool };

// One row ties a JSON member to its setting and default. A new option needs only a new row, as
// usteer_config_json walks the table.
struct Member {
  const char* name;  // in the JSON document
  const char* key;
  long long def;
  Kind kind = Kind::kNumber;
};

// In the order of the document.
constexpr Member kMembers[] = {
    {"debug_level", "usteer_debug_level", 1},
    {"ipv6", "usteer_ipv6", 0, Kind::kBool},
    {"local_mode", "usteer_local_mode", 0, Kind::kBool},
    {"sta_block_timeout", "usteer_sta_block_timeout", 30000},
    {"local_sta_timeout", "usteer_local_sta_timeout", 120000},
    {"local_sta_update", "usteer_local_sta_update", 1000},
    {"max_neighbor_reports", "usteer_max_neighbor_reports", 6},
    {"max_retry_band", "usteer_max_retry_band", 6},
    {"seen_policy_timeout", "usteer_seen_policy_timeout", 30000},
    {"measurement_report_timeout", "usteer_measurement_report_timeout", 120000},
    {"load_balancing_threshold", "usteer_load_balancing_threshold", 0},
    {"band_steering_threshold", "usteer_band_steering_threshold", 0},
    {"remote_update_interval", "usteer_remote_update_interval", 1000},
    {"remote_node_timeout", "usteer_remote_node_timeout", 50},
    {"assoc_steering", "usteer_assoc_steering", 0, Kind::kBool},
    {"min_connect_snr", "usteer_min_connect_snr", 0},
    {"min_snr", "usteer_min_snr", 15},
    {"min_snr_kick_delay", "usteer_min_snr_kick_delay", 5000},
    {"steer_reject_timeout", "usteer_steer_reject_timeout", 60000},
    {"roam_process_timeout", "usteer_roam_process_timeout", 5000},
    {"roam_scan_snr", "usteer_roam_scan_snr", 20},
    {"roam_scan_tries", "usteer_roam_scan_tries", 6},
    {"roam_scan_timeout", "usteer_roam_scan_timeout", 60000},
    {"roam_scan_interval", "usteer_roam_scan_interval", 15000},
    {"roam_trigger_snr", "usteer_roam_trigger_snr", 15},
    {"roam_trigger_interval", "usteer_roam_trigger_interval", 180000},
    {"roam_kick_delay", "usteer_roam_kick_delay", 100},
    {"signal_diff_threshold", "usteer_signal_diff_threshold", 12},
    {"initial_connect_delay", "usteer_initial_connect_delay", 0},
    {"load_kick_enabled", "usteer_load_kick_enabled", 0, Kind::kBool},
    {"load_kick_threshold", "usteer_load_kick_threshold", 75},
    {"load_kick_delay", "usteer_load_kick_delay", 10000},
    {"load_kick_min_clients", "usteer_load_kick_min_clients", 10},
    {"load_kick_reason_code", "usteer_load_kick_reason_code", 5},
    {"band_steering_interval", "usteer_band_steering_interval", 120000},
    {"band_steering_min_snr", "usteer_band_steering_min_snr", 20},
    {"link_measurement_interval", "usteer_link_measurement_interval", 30000},
    {"budget_5ghz", "usteer_budget_5ghz", 5},
    {"prefer_5ghz", "usteer_prefer_5ghz", 0, Kind::kBool},
    {"prefer_he", "usteer_prefer_he", 0, Kind::kBool},
};

// Either setting at "disabled" is enough to rule the radio out, together with its virtual
// interfaces.
bool enabled(const std::string& ifname) {
  return !nvram_match(ifname + "_net_mode", "disabled") && !nvram_match(ifname + "_mode", "disabled");
}

// Steering needs neighbour reports (802.11k) and transition requests (802.11v), so the steering
// flag alone is not enough.
bool steered(const std::string& ifname) {
  return nvram_match(ifname + "_80211k", "1") && nvram_match(ifname + "_80211v", "1") &&
         nvram_match(ifname + "_usteer", "1");
}

void add_ssid(std::vector<std::string>& out, const std::string& ifname, void (*wait)(const std::string&)) {
  // The wait comes before the duplicate test, so it is done for each interface, even one whose
  // SSID is already listed.
  if (wait) wait(ifname);
  std::string ssid = nvram_safe_get(ifname + "_ssid");
  // The same SSID on two bands is the usual case for steering and is listed once, in the order
  // first seen.
  if (std::find(out.begin(), out.end(), ssid) == out.end()) out.push_back(ssid);
}

struct JsonFree {
  // Drops the one reference held on the root, which also releases the members and arrays added to
  // it.
  void operator()(json_object* o) const { json_object_put(o); }
};

// The caller receives the only reference and hands it on to json_object_object_add, which takes it
// over. The length is passed explicitly because a string_view need not end in a zero byte.
json_object* string_array(std::initializer_list<std::string_view> items) {
  json_object* a = json_object_new_array();
  for (auto s : items) json_object_array_add(a, json_object_new_string_len(s.data(), static_cast<int>(s.size())));
  return a;
}

// Waits (at most 10 seconds) for an object on the bus.
int bus_wait(const std::string& object) {
  return nrv::run_argv({"ubus", "-t", "10", "wait_for", object}, nullptr, 15, nullptr, false);
}

// The result of the wait is ignored: an interface whose hostapd does not appear in time still has
// its SSID listed.
void wait_for_hostapd(const std::string& ifname) { bus_wait("hostapd." + ifname); }

}  // namespace

std::vector<std::string> steered_ssids(void (*wait)(const std::string& ifname)) {
  std::vector<std::string> out;
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    std::string radio = nrv::format("wlan%d", i);
    // The radio's own 802.11k and 802.11v flags gate its virtual interfaces too: with either off
    // on wlan0, a fully flagged wlan0.1 is skipped.
    if (!enabled(radio) || !nvram_match(radio + "_80211k", "1") || !nvram_match(radio + "_80211v", "1")) continue;
    // The radio's steering flag covers only its own SSID. With it off and wlan0.1 fully flagged,
    // only the SSID of wlan0.1 is listed.
    if (nvram_match(radio + "_usteer", "1")) add_ssid(out, radio, wait);
    for (const auto& vif : vifs_of(radio))
      if (!nvram_match(vif + "_mode", "disabled") && steered(vif)) add_ssid(out, vif, wait);
  }
  return out;
}

std::string usteer_config_json(const std::vector<std::string>& ssids) {
  // Owns the whole document; `o` is only a borrowed pointer for the calls below.
  std::unique_ptr<json_object, JsonFree> doc(json_object_new_object());
  json_object* o = doc.get();
  json_object_object_add(o, "syslog", json_object_new_boolean(1));
  for (const Member& m : kMembers) {
    long long v = number_setting(m.key, m.def, -1000000000LL, 1000000000LL, true);
    if (m.kind == Kind::kBool) {
      // Only exactly 1 switches a boolean on; a stored 2 gives false.
      bool on = v == 1;
      // IPv6 also needs the router's own IPv6 switch. The comparison goes through string_view to
      // compare the text, not the pointers.
      if (std::string_view(m.name) == "ipv6") on = on && nvram_match("ipv6_enable", "1");
      json_object_object_add(o, m.name, json_object_new_boolean(on));
    } else {
      json_object_object_add(o, m.name, json_object_new_int64(v));
    }
  }
  json_object_object_add(o, "interfaces", string_array({"br0"}));
  json_object* list = json_object_new_array();
  for (const auto& s : ssids)
    json_object_array_add(list, json_object_new_string_len(s.data(), static_cast<int>(s.size())));
  // The list now belongs to the document and must not be released separately.
  json_object_object_add(o, "ssid_list", list);
  json_object_object_add(o, "event_log_types",
                         string_array({"auth_req_deny", "assoc_req_deny", "load_kick_client", "signal_kick"}));
  // The returned text lives inside the document, so it is copied into the std::string before `doc`
  // frees it. The flag against slash escaping keeps a "/" in an SSID as it is, not "\/".
  return json_object_to_json_string_ext(o, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace nrv::wl

// The bus has to run before start_usteer, whose waits and configuration call all go through it.
int start_ubus() { return nrv::Argv{"ubusd"}.start_daemon("ubusd"); }

int start_usteer() {
  // Waits for the hostapd object of each steered interface first, so that the daemon normally
  // finds them on the bus when it starts.
  std::vector<std::string> ssids = nrv::wl::steered_ssids(nrv::wl::wait_for_hostapd);
  // Nothing to steer counts as success, and no daemon is started.
  if (ssids.empty()) return 0;
  std::string json = nrv::wl::usteer_config_json(ssids);
  if (nrv::Argv{"usteerd", "-i", "br0", "-s", "-v", "1"}.start_daemon("usteerd") != 0) return -1;
  // set_config is a method of the daemon's own bus object, so the call has no receiver until that
  // object is registered.
  nrv::wl::bus_wait("usteer");
  // The document goes as one argument, never through a shell.
  eval_va("ubus", "call", "usteer", "set_config", json);
  // A copy for inspection only; the daemon got its configuration over the bus, and a failed write
  // does not change the result.
  if (nvram_match("usteer_debug", "1")) nrv::write_file("/tmp/usteer.json", json, 0644);
  return 0;
}
