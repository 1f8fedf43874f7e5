// The USB printer server.
#include <sys/stat.h>

#include <string>

#include "platform/sys/exec.h"
#include "platform/sys/mounts.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "storage/storage.h"
#include "store/nvram.h"

int start_printer() {
  if (!nvram_matchi("usb_enable", 1) || !nvram_matchi("usb_printer", 1)) return 0;
  std::string device = "/dev/usb/lp0";
  if (!nrv::device_opens(device)) {
    // When the USB device does not open, nodes for minors 0 to 2 are made, but the server is given
    // "/dev/lp0" only.
    for (unsigned minor = 0; minor < 3; ++minor)
      nrv_mknod(("/dev/lp" + std::to_string(minor)).c_str(), S_IFCHR, 0600, 180, minor);
    device = "/dev/lp0";
  }
  // The command's own result is returned; 0 also stands for a printer switched off in the
  // settings.
  return log_eval_va("p910nd", "-f", nrv::rooted(device), "0");
}
