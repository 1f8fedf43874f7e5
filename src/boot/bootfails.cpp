// The boot-failure counter: "boot_fails" counts boots in a row that did not
// reach the end of the start sequence; the fifth resets the settings and
// reboots. After a reset it stays at 6 and is left alone.
#include <signal.h>

#include <string>

#include "boot/boot.h"
#include "boot/defaults.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/text.h"

namespace {

constexpr const char* kLanKeys[] = {"lan_ipaddr", "lan_netmask", "lan_gateway"};

// The store goes back to the defaults, as the full restore of the next boot
// would do, but with the counter at 6, the radios off unless
// "boot_fail_open" and the LAN address with "boot_fail_keepip": that boot
// then restores nothing, and none of this is undone.
void reset_and_reboot() {
  nrv_loginfo("init", "boot failed %d times, do reset and reboot", 5);
  nrv::boot::Settings keep{{"boot_last_fail", "6"}, {"boot_fails", "6"}};
  if (nvram_geti("boot_fail_open") == 0) {
    for (int i = 0; i < 4; ++i) keep.emplace_back(nrv::format("wlan%d_net_mode", i), "disabled");
    for (int i = 0; i < 4; ++i) keep.emplace_back(nrv::format("wl%d_net_mode", i), "disabled");
  }
  if (nvram_geti("boot_fail_keepip") != 0)
    for (const char* key : kLanKeys) {
      std::string v = std::string(nvram_safe_get(key)).substr(0, 31);
      if (!v.empty()) keep.emplace_back(key, v);
    }
  // Only a reset that reached the live store is committed (the reboot
  // gives the next attempt a fresh /tmp).
  if (nrv::boot::restore_defaults({nrv_builtin_defaults, nrv_builtin_defaults_count}, &keep) == 0) nvram_commit();
  // The wait for init to reboot, when init really was told.
  if (nrv_signal_init(SIGTERM) == 0) nrv_sleep(20);
}

}  // namespace

int start_check_bootfails() {
  int n = nvram_geti("boot_fails");
  if (nvram_match("no_bootfails", "1")) return 0;
  if (n == 0) {
    nrv_loginfo("init", "no previous bootfails detected! (all ok)");
    nvram_seti("boot_fails", 1);
    nvram_async_commit();
  } else if (n >= 1 && n <= 3) {
    nrv_loginfo("init", "boot failed %d times, will reset after 5 attempts", n);
    nvram_seti("boot_last_fail", n + 1);
    nvram_seti("boot_fails", n + 1);
    nvram_async_commit();
  } else if (n == 4 || n == 5) {
    if (n == 4) nrv_loginfo("init", "boot failed %d times, will reset after 5 attempts", n);
    reset_and_reboot();
  } else {
    nrv_loginfo("init", "boot still failed after reset. hopeless. do not alter count anymore");
  }
  return 0;
}

int start_reset_bootfails() {
  if (nvram_geti("boot_fails") != 0) {
    nvram_seti("boot_fails", 0);
    nvram_async_commit();
  }
  return 0;
}
