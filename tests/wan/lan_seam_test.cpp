// The LAN bring-up asks the uplink for its default MAC when a radio is the
// uplink (a wireless station): the value the WAN bring-up would choose.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lan/wireless_seam.h"
#include "platform/sys/board.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

TEST(LanSeam, StationUplinkGetsTheDefaultWanMac) {
  nrv::test::TempRoot root;
  root.write("/etc/board", "radios=1\n");
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
  nrv::board_reset_for_tests();
  nvram_set("wan_proto", "dhcp");
  nvram_set("wlan0_mode", "sta");
  nvram_set("et0macaddr", "02:00:00:00:00:10");
  nrv::lan::radios_before_bridge();
  EXPECT_STREQ(nvram_safe_get("wan_hwaddr"), "02:00:00:00:00:11");
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  nrv::board_reset_for_tests();
}

}  // namespace
