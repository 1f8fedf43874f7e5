// Board bring-up of the IXP4xx family: MAC addresses from the EEPROM and the
// RedBoot partition, the Kendin switch, and the per-model steps keyed by the
// board name.
#pragma once

#include <string_view>

namespace nrv::boot {

// What a model of the family needs beyond the common steps.
struct Ixp4xxModel {
  const char* name;
  const char* spi_driver;     // SPI driver of the Kendin switch (board type 11023)
  bool pronghorn_macs;        // MACs from the flash by "setmac"
  const char* serial_driver;  // the board's serial driver
  bool wifi_ledpins;          // wireless LEDs on pins 0-3, software driven
  bool cf_card;               // CompactFlash slot
};
// The model of that name; a plain entry (no extras) for any other name.
const Ixp4xxModel& ixp4xx_model(std::string_view name);

void ports_up();
void read_eeprom_macs();
void kendin_switch(const Ixp4xxModel& model);
void compex_redboot_macs();
void pronghorn_macs();
void model_extras(const Ixp4xxModel& model);
void cf_card_drivers();

}  // namespace nrv::boot
