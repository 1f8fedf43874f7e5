#include "platform/sys/clock.h"

#include <sys/sysinfo.h>

#include <ctime>

unsigned long nrv_uptime() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0 || info.uptime < 0) return 0;
  return static_cast<unsigned long>(info.uptime);
}

long long nrv_now() { return static_cast<long long>(std::time(nullptr)); }
