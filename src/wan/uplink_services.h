// The services whose configuration depends on the uplink address, stopped
// and started by the WAN-up processing. One table (uplink_services.cpp) of
// every such service with its stop and start; a service whose start does not
// exist yet waits, and then neither half runs (a stop alone would leave it
// down). Wiring one is one edit there.
#pragma once

#include <span>

namespace nrv::wan {

struct UplinkService {
  const char* name;
  int (*stop)();   // null: nothing to stop first
  int (*start)();  // null: the service waits for its start
};

std::span<const UplinkService> uplink_services();

// Stops or starts a service of the table by name (a debug line names each
// step, "waits" for one whose start is missing). Unknown names are a
// programming error and are logged.
void uplink_stop(const char* name);
void uplink_start(const char* name);
// Stop, then start.
void uplink_restart(const char* name);

}  // namespace nrv::wan
