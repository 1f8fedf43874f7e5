// The clocks: time since boot and the wall clock.
#pragma once

// Whole seconds since boot (sysinfo); 0 when the kernel does not say.
unsigned long nrv_uptime();
// Seconds since the epoch by the wall clock.
long long nrv_now();
