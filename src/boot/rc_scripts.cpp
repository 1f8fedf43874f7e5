// The scripts kept in settings ("rc_startup", "rc_shutdown", "rc_usb",
// "rc_custom") and the late start that runs them with the user scripts.
#include <string>
#include <vector>

#include "boot/boot.h"
#include "platform/sys/board.h"
#include "platform/sys/files.h"
#include "platform/sys/scripts.h"
#include "router/user_scripts.h"
#include "store/nvram.h"

namespace {

// Runs "/tmp/.<key>" when it exists.
void run_rc_file(const char* key, const std::vector<std::string>& args = {}) {
  std::string path = std::string("/tmp/.") + key;
  if (f_exists(path.c_str())) nrv::run_script(path, args);
}

}  // namespace

int start_modules() { return run_custom_scripts(".startup"); }

int start_modules_wait() {
  for (const char* rcs : {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS", "/mmc/etc/init.d/rcS"})
    if (f_exists(rcs)) nrv::run_script(rcs);
  start_modules();
  // An emptied setting leaves no old script behind.
  if (!nvram_empty("rc_custom"))
    nvram2file("rc_custom", "/tmp/.rc_custom", 0700);
  else
    nrv::remove_file("/tmp/.rc_custom");
  return start_run_rc_startup();
}

int start_run_rc_startup() {
  write_rc_script("rc_startup");
  run_rc_file("rc_startup");
  run_config_scripts("/opt/etc/init.d", "S**");
  return 0;
}

int start_run_rc_shutdown() {
  led_control(1, 0);
  run_custom_scripts("K**");
  write_rc_script("rc_shutdown");
  run_rc_file("rc_shutdown");
  return 0;
}

int start_run_rc_usb() {
  write_rc_script("rc_usb");
  run_rc_file("rc_usb", {nvram_safe_get("usb_reason"), nvram_safe_get("usb_dev")});
  nvram_unset("usb_reason");
  nvram_unset("usb_dev");
  return 0;
}
