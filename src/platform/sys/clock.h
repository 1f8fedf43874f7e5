// The clocks: time since boot and the wall clock.
#pragma once

// Whole seconds since boot (sysinfo); 0 when the kernel does not say.
unsigned long nrv_uptime();
// Seconds since the epoch by the wall clock.
long long nrv_now();

namespace nrv {

struct LocalTime {
  int wday = 0;  // 0 = Sunday .. 6 = Saturday
  int hour = 0;
  int minute = 0;
};

// Now, in local time, as the scheduled rules read it. Under a root prefix
// (tests), "NRV_NOW" set to "YYYY-MM-DD HH:MM" stands for the clock; a
// router never has either.
LocalTime local_now();

}  // namespace nrv
