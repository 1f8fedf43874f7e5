// What follows a successful mount: the user's program ("usb_runonmount") and
// the settings backup a disk may hold ("nvrambak.bin").
#pragma once

#include <string>

namespace nrv::storage {

// Runs "usb_runonmount" (an absolute path to an existing file) directly with
// the device as its one argument; PATH and LD_LIBRARY_PATH are set for it
// alone.
void run_on_mount(const std::string& device);

// Restores the settings from "<mount point>/nvrambak.bin" once per backup
// (its MD5 digest is kept in "backup_hash"), and only while
// "usb_restore_settings" is 1: a stick cannot replace the settings unasked.
void restore_settings_backup(const std::string& mount_point);

}  // namespace nrv::storage
