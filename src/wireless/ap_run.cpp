// A radio's run from the system's side: its environment, the order of the
// calls, and writing the result.
#include <cstdio>

#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/wifi/radio.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "wireless/ap_conf.h"
#include "wireless/radio_setup.h"

namespace nrv::wl {

// Turns one radio's settings into its hostapd file. write_radio_ap_file drives it:
// ap_env_from_system fills the run's environment, ap_calls picks the BSS positions, and the
// write_hostapd_conf calls share one ApRun, so later calls build on earlier output. commit then
// applies modules, LEDs, settings and side files before it writes the hostapd file.
ApEnv ap_env_from_system(std::string_view radio) {
  ApEnv e;
  e.radio = std::string(radio);
  e.info = nrv::wifi::radio_info(radio);
  e.brand = getRouterBrand();
  std::string wan = get_wan_ipaddr();
  e.wan_addr = wan == "0.0.0.0" ? "" : wan;
  std::string name = e.radio;
  // Captures its own copy of the name, because it is called after this function has returned.
  e.autochannel = [name](int code) {
    ifconfig(name.c_str(), IFUP, nullptr, nullptr);
    return mac80211autochannel(name, code);
  };
  return e;
}

// A failed batch or file turns the result to -1, but the remaining steps still run.
int apply_side_work(ApOutput& out) {
  if (!out.modules.empty()) insmod(out.modules);
  for (auto [led, state] : out.leds) led_control(led, state);
  int rc = 0;
  if (!out.settings.empty()) {
    nrv::NvramBatch batch;
    for (const auto& [k, v] : out.settings) nvram_set(k, v);
    if (batch.end() != 0) rc = -1;  // logged by the store
  }
  for (const auto& [path, content] : out.files) {
    if (nrv::write_file(path, content, 0600) != 0) {
      nrv_loginfo("hostapd", "cannot write %s", path.c_str());
      rc = -1;
    }
  }
  if (!out.console.empty()) std::fputs(out.console.c_str(), stderr);
  return rc;
}

int commit(ApRun& run) {
  ApOutput& out = run.out;
  // Held back so that apply_side_work finds no console text; it is printed once the hostapd file
  // is done.
  std::string console = std::move(out.console);
  out.console.clear();
  int rc = apply_side_work(out);
  if (run.opened) {
    std::string path = "/tmp/" + run.env.radio + "_hostap.conf";
    if (nrv::write_file(path, out.text, 0600) != 0) {
      nrv_loginfo("hostapd", "cannot write %s", path.c_str());
      rc = -1;
    }
  }
  if (!console.empty()) std::fputs(console.c_str(), stderr);
  return rc;
}

std::vector<std::pair<bool, int>> ap_calls(std::string_view radio) {
  std::string r(radio);
  std::vector<std::pair<bool, int>> calls;
  if (ap_mode(nvram_safe_get(r + "_mode"))) calls.emplace_back(true, 0);
  int pos = 0;
  for (auto v : nrv::words(nvram_safe_get(r + "_vifs"))) {
    // Counts skipped interfaces too. With the radio not an AP and the first of two vifs disabled,
    // the result is the single call {true, 2}.
    ++pos;
    std::string_view mode = nvram_safe_get(std::string(v) + "_mode");
    if (mode == "disabled" || mode == "mesh") continue;
    calls.emplace_back(calls.empty(), pos);
  }
  return calls;
}

int write_radio_ap_file(std::string_view radio, int* sections) {
  ApRun run(ap_env_from_system(radio));
  for (auto [first, pos] : ap_calls(radio)) write_hostapd_conf(run, first, pos);
  if (sections) *sections = static_cast<int>(run.out.sections.size());
  return commit(run);
}

}  // namespace nrv::wl
