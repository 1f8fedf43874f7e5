// First boot stage, part two: the remaining device nodes, a writable root,
// network drivers, MAC addresses and the board's extras, watchdog, clock, the
// persistent overlay, the old-database conversion and the LED triggers.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "boot/boot.h"
#include "boot/first_stage.h"
#include "boot/ixp4xx_board.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/probe.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::boot {
namespace {

// Carries the boot from bare device nodes to a writable root with drivers loaded, MAC addresses
// read, the clock set and the persistent files unpacked. start_sysinit does this in one straight
// line, calling the helpers above it; the board's name selects an Ixp4xxModel whose flags decide
// which extras run. The order matters: nodes come before the tools that open them, and the remount
// before files are written to the root. Results of the steps are not checked, and start_sysinit
// returns 0.
constexpr int kKendinBoard = 11023;

void console_loglevel() {
  say("set console loglevel\n");
  std::string_view text = nvram_safe_get("console_loglevel");
  if (text.empty()) return;
  // An empty setting returns silently above; text that is not a number from 1 to 8 is logged, and
  // the kernel's level stays.
  auto level = parse_number(text, 1, 8);
  if (!level) {
    nrv_loginfo("init", "console_loglevel is not 1-8, left as it is");
    return;
  }
  nrv_console_loglevel(static_cast<int>(*level));
}

void ethernet_drivers() {
  say("try modules for ethernet adapters\n");
  // Cleared first, so that a 1 kept from an earlier boot does not outlast an adapter that has been
  // removed.
  nvram_seti("intel_eth", 0);
  // Both probes run before the test; calling them inside the "||" would skip the USB probe
  // whenever a PCI card was found.
  int pci = detect_pci_drivers();
  int usb = detect_usb_drivers();
  if (pci || usb) nvram_seti("intel_eth", 1);
}

void ixp_drivers() {
  say("load IXP helper\n");
  insmod("ixp400th");
  say("load IXP Core Driver\n");
  insmod("ixp400");
  say("load IXP Ethernet Driver\n");
  insmod("ixp400_eth");
  say("initialize Ethernet\n");
  // Has to follow the Ethernet driver, which provides the ports.
  ports_up();
  say("Load OCF Drivers\n");
  insmod("ocf");
  insmod("cryptodev");
  say("Load Sensor Driver\n");
  insmod("ad7418");
}

void led_triggers() {
  // Pairs phy0tpt with generic_4 and so on up to phy3tpt with generic_7.
  for (int i = 0; i < 4; ++i)
    writeproc(format("/sys/devices/platform/leds-gpio/leds/generic_%d/trigger", i + 4).c_str(),
              format("phy%dtpt", i).c_str());
}

}  // namespace
}  // namespace nrv::boot

int start_sysinit() {
  using namespace nrv::boot;
  nrv_mknod("/dev/gpio", S_IFCHR, 0644, 127, 0);
  nrv_mknod("/dev/rtc", S_IFCHR, 0644, 254, 0);
  nrv_mknod("/dev/crypto", S_IFCHR, 0644, 10, 70);
  // A remount without MS_RDONLY makes the root writable; the tar step below depends on it.
  nrv_mount(nullptr, "/", nullptr, MS_REMOUNT, nullptr);
  console_loglevel();
  ethernet_drivers();
  ixp_drivers();

  say("Read MAC Addresses from EEPROM\n");
  read_eeprom_macs();

  int brand = getRouterBrand();
  std::string name = getRouterName();
  const Ixp4xxModel& model = ixp4xx_model(name);
  ports_up();
  if (brand == kKendinBoard) kendin_switch(model);

  say("Detect additional Device capabilities\n");
  compex_redboot_macs();
  if (model.pronghorn_macs) pronghorn_macs();
  model_extras(model);

  for (int pin : {26, 27}) {
    set_gpio(pin, 0);
    // Records the level just set: "gpio26" and "gpio27" both become "0".
    nvram_nset("0", "gpio%d", pin);
  }
  if (model.cf_card) cf_card_drivers();

  say("Load Hardware Watchdog\n");
  insmod("ixp4xx_wdt");
  say("blink led\n");
  nrv_system_command({"ledtool", "4", "1"});

  say("Enable Watchdog\n");
  nrv_settime(0);
  nvram_set("wl0_ifname", "wlan0");
  // Loads the system time from the hardware clock, read as UTC; it needs the /dev/rtc node made at
  // the top.
  nrv_system_command({"hwclock", "-s", "-u"});

  nvram_seti("use_crypto", 0);
  // The flash partition is read directly as a gzipped tar, and its files replace those of the same
  // name in the root.
  nrv_system_command({"/bin/tar", "-xzf", nrv::rooted("/dev/mtdblock/4"), "-C", nrv::rooted("/")});
  convert_old_database();
  led_triggers();
  return 0;
}
