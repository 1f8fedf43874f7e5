// The boot-failure counter: "boot_fails" counts boots in a row that did not
// reach the end of the start sequence; the fifth resets the settings and
// reboots. After a reset it stays at 6 and is left alone.
#include <signal.h>

#include <string>

#include "boot/boot.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/sys/system.h"
#include "store/nvram.h"

namespace {

constexpr const char* kLanKeys[] = {"lan_ipaddr", "lan_netmask", "lan_gateway"};

void reset_and_reboot() {
  nrv_loginfo("init", "boot failed %d times, do reset and reboot", 5);
  std::string lan[3];
  for (int i = 0; i < 3; ++i) lan[i] = std::string(nvram_safe_get(kLanKeys[i])).substr(0, 31);
  bool open = nvram_geti("boot_fail_open") != 0;
  bool keepip = nvram_geti("boot_fail_keepip") != 0;
  bool reset;
  {
    nrv::NvramBatch batch;  // other processes never see the cleared store
    nvram_clear();
    nvram_seti("boot_last_fail", 6);
    nvram_seti("boot_fails", 6);
    if (!open) {
      for (int i = 0; i < 4; ++i) nvram_nset("disabled", "wlan%d_net_mode", i);
      for (int i = 0; i < 4; ++i) nvram_nset("disabled", "wl%d_net_mode", i);
    }
    if (keepip)
      for (int i = 0; i < 3; ++i) nvram_set(kLanKeys[i], lan[i]);
    reset = batch.end() == 0;
  }
  // Only a reset that reached the live store is committed (the reboot
  // gives the next attempt a fresh /tmp).
  if (reset) nvram_commit();
  nrv_kill(1, SIGTERM);
  nrv_sleep(20);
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
