// The local wall clock, as the scheduled rules read it.
#pragma once

namespace nrv {

struct LocalTime {
  int wday = 0;  // 0 = Sunday .. 6 = Saturday
  int hour = 0;
  int minute = 0;
};

// Now, in local time. Under a root prefix (tests), "NRV_NOW" set to
// "YYYY-MM-DD HH:MM" stands for the clock; a router never has either.
LocalTime local_now();

}  // namespace nrv
