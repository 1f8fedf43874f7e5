/*
 * Chooses the MAC and MTU of the uplink's physical interface from the stored settings.
 * wan_choose_mac only reads them, whereas wan_mtu_for also writes the values corrected by
 * normalise_mtu back to nvram before it picks one.
 */
#include "wan/uplink_prep.h"

#include <string>

#include "platform/sys/board.h"
#include "router/port_settings.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/mac_step.h"
#include "text/validate.h"

namespace nrv::wan {
namespace {

constexpr int kBoardPciMac = 48409;

std::string mac_of(const char* key) {
  auto m = parse_mac(nvram_safe_get(key));
  return m ? mac_text(*m) : "";
}

// Unset, malformed and out-of-range values all read as 0, which normalise_mtu then treats as too
// small.
int number_or_zero(const char* key) {
  auto n = parse_number(nvram_safe_get(key), 0, 1000000);
  return n ? static_cast<int>(*n) : 0;
}

}  // namespace

bool ppp_over_wan_ifname(std::string_view proto) {
  return proto == "pppoe" || proto == "pppoe_dual" || proto == "pptp" || proto == "l2tp";
}

std::string wan_choose_mac(std::string_view proto, std::string_view phys, const std::optional<std::string>& client) {
  if (nvram_matchi("mac_clone_enable", 1)) {
    auto cloned = parse_mac(nvram_safe_get("def_hwaddr"));
    // A malformed or all-zero clone address is passed over, and the choice goes on as if cloning
    // were off.
    if (cloned && *cloned != Mac{}) return mac_text(*cloned);
  }
  if (client && (phys == *client || ppp_over_wan_ifname(proto))) {
    if (nvram_matchi("port_swap", 1)) {
      std::string mac = mac_of("et1macaddr");
      // Without a valid "et1macaddr", one step from et0's address stands in for it; the two steps
      // below then make three in all.
      if (mac.empty()) mac = MAC_ADD(mac_of("et0macaddr"));
      return MAC_ADD(MAC_ADD(mac));
    }
    if (getRouterBrand() == kBoardPciMac) return mac_of("pci/1/1/macaddr");
    return MAC_ADD(MAC_ADD(getSystemMac()));
  }
  return wan_default_mac();
}

// For PPPoE with the MTU enabled, 1500 becomes 1492, 500 becomes 576 and 1400 stays; when not
// enabled, it is enabled and set to 1492. PPTP and L2TP are held to 1200..1460 whatever the enable
// flag says. Other protocols fall back to 1500 when not enabled, and otherwise have only the lower
// bound of 576.
MtuChange normalise_mtu(std::string_view proto, bool mtu_enable, int m) {
  MtuChange c;
  if (proto == "pppoe" || proto == "pppoe_dual") {
    if (!mtu_enable) {
      c.enable = true;
      c.wan_mtu = 1492;
    } else if (m > 1492) {
      c.wan_mtu = 1492;
    } else if (m < 576) {
      c.wan_mtu = 576;
    }
  } else if (proto == "pptp" || proto == "l2tp") {
    if (m > 1460)
      c.wan_mtu = 1460;
    else if (m < 1200)
      c.wan_mtu = 1200;
  } else if (!mtu_enable) {
    if (m != 1500) c.wan_mtu = 1500;
  } else if (m < 576) {
    c.wan_mtu = 576;
  }
  return c;
}

int wan_mtu_for(std::string_view proto, std::string_view phys) {
  MtuChange c = normalise_mtu(proto, nvram_matchi("mtu_enable", 1), number_or_zero("wan_mtu"));
  if (c.enable) nvram_set("mtu_enable", "1");
  if (c.wan_mtu) nvram_seti("wan_mtu", *c.wan_mtu);
  // Read again because the line above may have changed it. The value 1500 counts as not set by
  // hand and leaves the choice to configured_mtu.
  int m = number_or_zero("wan_mtu");
  if (!ppp_over_wan_ifname(proto) && m != 1500) return m;
  return configured_mtu(phys);
}

}  // namespace nrv::wan
