/*
 * Brings up IXP4xx boards: port MAC addresses, the Kendin switch, and the serial, LED and
 * CompactFlash extras. A caller looks up its board once with ixp4xx_model and hands the entry to
 * kendin_switch and model_extras; the entry's "pronghorn_macs" and "cf_card" flags are not tested
 * here, so the caller acts on them. The first port's MAC ends up in the settings as well as on
 * ixp0, while the second port's goes to ixp1 alone.
 */
#include "boot/ixp4xx_board.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "boot/first_stage.h"
#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/modules.h"
#include "platform/sys/probe.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::boot {
namespace {

// clang-format off
constexpr Ixp4xxModel kModels[] = {
    // name                               spi driver            setmac serial         ledpins cf
    {"Gateworks Avila GW2348-4",          nullptr,              false, nullptr,       false,  true},
    {"Gateworks Cambria GW2358-4",        nullptr,              false, "8250_gw2358", true,   true},
    {"Gateworks Avila GW2355",            "spi-ixp4xx-gw2355",  false, nullptr,       false,  true},
    {"Gateworks Avila GW2345",            nullptr,              false, nullptr,       false,  true},
    {"Gateworks Cambria GW2350",          nullptr,              false, "8250_gw2350", false,  false},
    {"ADI Engineering Pronghorn Metro",   nullptr,              true,  nullptr,       false,  false},
};
// clang-format on
constexpr Ixp4xxModel kPlain = {"", nullptr, false, nullptr, false, false};

// Two sysfs paths for the same chip, address 0x51 on I2C bus 0; read_eeprom_macs uses the first
// one it can read.
constexpr const char* kEeproms[] = {
    "/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0051/eeprom",
    "/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0051/eeprom",
};
constexpr uint32_t kCompexMarker = 0x20021103;

std::string mac_of(const unsigned char* b) {
  return format("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Six bytes read from flash or an EEPROM are a port's MAC only when one
// interface can own them: erased storage reads all 0xFF (broadcast), and a
// group address is no MAC; the port then keeps its own.
bool port_mac(const unsigned char* b) { return unicast_mac(Mac{b[0], b[1], b[2], b[3], b[4], b[5]}); }

void set_first_mac(const std::string& mac) {
  nvram_set("et0macaddr_safe", mac);
  nvram_set("et0macaddr", mac);
  set_hwaddr("ixp0", mac);
}

// Up or down with no address of its own.
void port(const char* name, bool up) { ifconfig(name, up ? IFUP : 0, nullptr, nullptr); }

}  // namespace

// The name must match in full. The reference points at a constant table entry, so it stays valid
// for the life of the program.
const Ixp4xxModel& ixp4xx_model(std::string_view name) {
  for (const Ixp4xxModel& m : kModels)
    if (name == m.name) return m;
  return kPlain;
}

void ports_up() {
  port("ixp0", true);
  port("ixp1", true);
}

void read_eeprom_macs() {
  // Bytes 0-5 are the MAC of ixp0 and bytes 6-11 that of ixp1; the last four are read but not
  // used. A file that does not give all 16 bytes is passed over for the next path, but after one
  // full read the search ends, even when neither MAC was usable.
  unsigned char b[16];
  for (const char* path : kEeproms) {
    if (!read_exact(path, 0, b, sizeof b)) continue;
    if (port_mac(b)) set_first_mac(mac_of(b));
    if (port_mac(b + 6)) set_hwaddr("ixp1", mac_of(b + 6));
    return;
  }
}

void kendin_switch(const Ixp4xxModel& model) {
  say("Load SPI Kendin Switch Driver\n");
  insmod("spi-algo-bit");
  // The bus driver sits between the bit-banging helper it uses and ks8995m, which talks to the
  // switch over that bus. The proc file written below belongs to ks8995m, so the write has to stay
  // after its load and the pause.
  insmod(model.spi_driver ? model.spi_driver : "spi-ixp4xx");
  insmod("ks8995m");
  nrv_sleep(1);
  writeproc("/proc/driver/KS8995M", "R01=01");
}

void compex_redboot_macs() {
  int index = getMTD("RedBoot");
  if (index < 0) return;
  std::string dev = format("/dev/mtdblock/%d", index);
  unsigned char w[4];
  if (!read_exact(dev, 0x1f800, w, sizeof w)) return;
  // Put together high byte first, so the bytes 20 02 11 03 give 0x20021103 whatever the byte order
  // of the CPU.
  uint32_t marker = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
  if (marker != kCompexMarker) return;
  say("Compex WP188 detected\n");
  // Network drivers may refuse a new hardware address while the interface is up. From here on
  // there is no early return, so ports_up is reached even when neither MAC can be read.
  port("ixp0", false);
  port("ixp1", false);
  unsigned char m[6];
  if (read_exact(dev, 0x1f810, m, sizeof m) && port_mac(m)) {
    std::string mac = mac_of(m);
    std::fprintf(stderr, "configure IXP0 to %s\n", mac.c_str());
    set_first_mac(mac);
  }
  if (read_exact(dev, 0x1f818, m, sizeof m) && port_mac(m)) {
    std::string mac = mac_of(m);
    std::fprintf(stderr, "configure IXP1 to %s\n", mac.c_str());
    set_hwaddr("ixp1", mac);
  }
  ports_up();
}

void pronghorn_macs() {
  say("Pronghorn Metro detected\n");
  std::string flash = rooted("/dev/mtdblock/7");
  nrv_system_command({"setmac", "-f", flash, "-n", "1", "-i", "0", "-r", "npe_eth0_esa"});
  nrv_system_command({"setmac", "-f", flash, "-n", "1", "-i", "1", "-r", "npe_eth1_esa"});
  // The settings take the address ixp0 reports after both "setmac" runs; when it reports none they
  // keep their old values.
  std::string mac = get_hwaddr("ixp0");
  if (!mac.empty()) {
    nvram_set("et0macaddr", mac);
    nvram_set("et0macaddr_safe", mac);
  }
}

void model_extras(const Ixp4xxModel& model) {
  if (model.serial_driver) insmod(model.serial_driver);
  if (!model.wifi_ledpins) return;
  // Radio N gets LED pin N, for example "2" in dev/wifi2/ledpin. All four pins are set before
  // software control is switched on.
  for (int i = 0; i < 4; ++i) writeprocsys(format("dev/wifi%d/ledpin", i).c_str(), std::to_string(i).c_str());
  for (int i = 0; i < 4; ++i) writeprocsys(format("dev/wifi%d/softled", i).c_str(), "1");
}

void cf_card_drivers() {
  say("Load CF Card Driver\n");
  insmod("scsi_common");
  insmod("bsg");
  insmod("scsi_mod");
  insmod("scsi_wait_scan");
  // The checksum modules go in ahead of sd_mod, which uses t10-pi, and libata goes in ahead of
  // pata_ixp4xx_cf, which is built on it.
  insmod("crct10dif_common crct10dif_generic crct10dif-arm-ce crc-t10dif crc64 crc64-rocksoft "
         "crc64-rocksoft_generic crct-t10dif t10-pi");
  insmod("sd_mod");
  insmod("libata");
  insmod("pata_ixp4xx_cf");
}

}  // namespace nrv::boot
