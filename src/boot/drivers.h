// USB host stack modules, loaded or torn down by the USB settings: the rows
// `drivers` (at boot) and `drivers_net` (switching USB off at run time).
//
// `start_init_start` calls start_drivers() after restarting the reset
// button daemon, before the boot-failure count is reset.
#pragma once

#include <string_view>

int start_drivers();
int start_drivers_net();

namespace nrv::boot {

// The work of both rows; `at_boot` 1 for `drivers`.
int load_usb_drivers(int at_boot);

// A mount point under "/" built from a setting: relative path components
// of letters, digits, '.', '_' and '-' (no "..", no blank, no shell
// characters).
bool valid_mount_point(std::string_view rel);

}  // namespace nrv::boot
