// The services that serve files from mounted storage, stopped before a disk
// is mounted or unmounted and started again after it, each in a child
// process that is waited for; and the user's own list ("custom_configs")
// restarted after every mount.
#pragma once

namespace nrv::storage {

enum class After { kMount, kUnmount };

void stop_storage_services();
void start_storage_services(After event);
// "service <name> stop", then "service <name> start", for each word of
// "custom_configs" that names a service row.
void restart_custom_configs();

}  // namespace nrv::storage
