#include "router/lan_mac.h"

#include <string>

#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/mac_step.h"
#include "text/validate.h"

namespace {
constexpr int kBoardMacRepair = 15895;
}  // namespace

int set_lan_mac(std::string_view bridge) {
  std::string current = get_hwaddr(bridge);
  if (!current.empty()) {
    if (nvram_empty("lan_hwaddr")) nvram_set("lan_hwaddr", current);
    // This board once stored its base MAC without colons: take it again
    // from the first radio's, one below (the repair needs a sound one).
    std::string repaired = MAC_SUB(nvram_safe_get("wl0_hwaddr"));
    if (getRouterBrand() == kBoardMacRepair && std::string_view(nvram_safe_get("et0macaddr")).size() == 12 &&
        !repaired.empty()) {
      nvram_set("et0macaddr", repaired);
      nvram_unset("lan_hwaddr");
      nvram_unset("wan_hwaddr");
      nvram_commit();
      eval_va("event", "5", "1", "15");
    }
  }
  if (nvram_empty("lan_hwaddr")) nvram_set("lan_hwaddr", nvram_safe_get("et0macaddr"));
  const char* v = nvram_safe_get("lan_hwaddr");
  if (!*v) return -1;
  auto mac = nrv::parse_mac(v);
  if (!mac) {
    nrv_loginfo("lan", "ignoring bad lan_hwaddr");
    return -1;
  }
  return set_hwaddr(bridge, nrv::mac_text(*mac));
}
