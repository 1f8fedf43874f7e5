#include "platform/sys/clock.h"

#include <sys/sysinfo.h>

#include <cstdlib>
#include <ctime>

#include "platform/sys/root.h"

unsigned long nrv_uptime() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0 || info.uptime < 0) return 0;
  return static_cast<unsigned long>(info.uptime);
}

long long nrv_now() { return static_cast<long long>(std::time(nullptr)); }

namespace nrv {
namespace {

// "YYYY-MM-DD HH:MM" as a calendar date: the day of the week from the date
// itself, no time zone involved.
bool parse_now(const char* text, LocalTime& out) {
  std::tm tm{};
  const char* end = strptime(text, "%Y-%m-%d %H:%M", &tm);
  if (!end || *end) return false;
  time_t t = timegm(&tm);
  std::tm norm{};
  if (t == static_cast<time_t>(-1) || !gmtime_r(&t, &norm)) return false;
  out = {norm.tm_wday, norm.tm_hour, norm.tm_min};
  return true;
}

}  // namespace

LocalTime local_now() {
  LocalTime out;
  if (!root().empty())
    if (const char* fake = std::getenv("NRV_NOW"); fake && parse_now(fake, out)) return out;
  time_t t = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&t, &tm)) out = {tm.tm_wday, tm.tm_hour, tm.tm_min};
  return out;
}

}  // namespace nrv
