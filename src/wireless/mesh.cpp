// "mesh_params": the 802.11s parameters of every mesh interface; "vhtcaps
// <ifname>": the VHT capability string of an interface.
#include <cstdio>

#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "platform/sys/system.h"
#include "platform/wifi/radio.h"
#include "platform/wifi/radio_info.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"
#include "wireless/wireless.h"

namespace nrv::wl {
namespace {

// Applies the 802.11s settings stored in nvram to mesh interfaces through iw, and separately
// prints the VHT capabilities of one interface. The mesh path goes radio by radio: it collects the
// main interface and the virtual ones whose mode is "mesh", waits once, then runs the parameter
// table over each of them. A stored value reaches iw only after its check, otherwise the table's
// default is used. The VHT command shares nothing with that path; it turns settings into flags and
// prints the result.
struct MeshParam {
  const char* name;
  const char* def;
};

// In the order they are applied.
constexpr MeshParam kMeshParams[] = {
    {"mesh_fwding", "1"},
    {"mesh_retry_timeout", "100"},
    {"mesh_confirm_timeout", "100"},
    {"mesh_holding_timeout", "100"},
    {"mesh_max_peer_links", "3"},
    {"mesh_max_retries", "3"},
    {"mesh_ttl", "5"},
    {"mesh_element_ttl", "3"},
    {"mesh_auto_open_plinks", "1"},
    {"mesh_hwmp_max_preq_retries", "2"},
    {"mesh_path_refresh_time", "1000"},
    {"mesh_min_discovery_timeout", "100"},
    {"mesh_hwmp_active_path_timeout", "5000"},
    {"mesh_hwmp_preq_min_interval", "10"},
    {"mesh_hwmp_net_diameter_traversal_time", "50"},
    {"mesh_hwmp_rootmode", "0"},
    {"mesh_hwmp_rann_interval", "5000"},
    {"mesh_gate_announcements", "0"},
    {"mesh_sync_offset_max_neighor", "10"},
    {"mesh_rssi_threshold", "-80"},
    {"mesh_hwmp_active_path_to_root_timeout", "6000"},
    {"mesh_hwmp_confirmation_interval", "5000"},
    {"mesh_power_mode", "active"},
    {"mesh_awake_window", "10"},
    {"mesh_plink_timeout", "0"},
    {"mesh_nolearn", "0"},
    {"mesh_connected_to_gate", "0"},
    {"mesh_connected_to_as", "0"},
};

// A whole number (with an optional minus sign), or a power mode word.
bool valid_param(std::string_view name, std::string_view v) {
  if (name == "mesh_power_mode") return v == "active" || v == "light" || v == "deep";
  // The sign is dropped because the range below starts at 0: "-80" is checked as "80", so the
  // limit applies to the magnitude.
  if (!v.empty() && v[0] == '-') v.remove_prefix(1);
  return nrv::parse_number(v, 0, 0xffffffffLL).has_value();
}

bool is_mesh(const std::string& ifname) { return nvram_match(ifname + "_mode", "mesh"); }

}  // namespace

void set_mesh_params(const std::string& ifname) {
  nrv_debug(1, "mac80211: start %s", "set_mesh_params");
  for (const MeshParam& p : kMeshParams) {
    std::string key = ifname + "_" + p.name;
    // The default is not stored here, so a key that is missing or empty follows the table.
    std::string v = setting(key, p.def);
    if (!valid_param(p.name, v)) {
      nrv_loginfo("wireless", "%s does not check out: using %s", key.c_str(), p.def);
      // Only the local copy changes. The bad value stays in nvram and is logged again on the next
      // run.
      v = p.def;
    }
    // A value iw refuses leaves the others to be applied.
    eval_va("iw", "dev", ifname, "set", "mesh_param", p.name, v);
  }
  nrv_debug(1, "mac80211: leave %s", "set_mesh_params");
}

}  // namespace nrv::wl

int mesh_params_main(int, char**) {
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    std::string radio = nrv::format("wlan%d", i);
    // Either key switches the whole radio off, its virtual interfaces included.
    if (nvram_match(radio + "_net_mode", "disabled") || nvram_match(radio + "_mode", "disabled")) continue;
    std::vector<std::string> meshes;
    if (nrv::wl::is_mesh(radio)) meshes.push_back(radio);
    for (const auto& vif : nrv::wl::vifs_of(radio))
      if (nrv::wl::is_mesh(vif)) meshes.push_back(vif);
    // Radios without a mesh skip the wait; the others wait once, however many mesh interfaces they
    // have.
    if (meshes.empty()) continue;
    // Time for the mesh interfaces to come up after the radio set-up.
    nrv_sleep(3);
    for (const auto& m : meshes) nrv::wl::set_mesh_params(m);
  }
  return 0;
}

int vhtcaps_main(int argc, char** argv) {
  if (argc < 2 || !nrv::valid_ifname(argv[1])) {
    std::fprintf(stderr, "usage: vhtcaps <ifname>\n");
    return 1;
  }
  std::string ifname = argv[1];
  int w = nrv::wifi::channel_width(nvram_safe_get(ifname + "_channelbw"));
  // Short guard interval is on unless the setting is 0; a value outside 0 to 1 is logged and
  // counts as 1.
  bool sgi = nrv::wl::number_setting(ifname + "_shortgi", 1, 0, 1) == 1;
  bool subf = nvram_match(ifname + "_subf", "1"), mubf = nvram_match(ifname + "_mubf", "1");
  // The 80 MHz flag also holds for the wider modes: width 160 passes true, true, false, width 8080
  // passes true, false, true, and width 40 passes three times false.
  std::string caps = mac80211_get_vhtcaps(ifname, sgi, w == 80 || w == 160 || w == 8080, w == 160, w == 8080, subf, mubf);
  std::printf("%s: caps = %s\n", argv[0], caps.c_str());
  return 0;
}
