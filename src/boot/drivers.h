// USB host stack modules, loaded or torn down by the USB settings: the rows
// `drivers` (at boot) and `drivers_net` (switching USB off at run time).
//
// `start_init_start` calls start_drivers() after restarting the reset
// button daemon, before the boot-failure count is reset.
#pragma once

int start_drivers();
int start_drivers_net();

namespace nrv::boot {

// The work of both rows; `at_boot` 1 for `drivers`.
int load_usb_drivers(int at_boot);

}  // namespace nrv::boot
