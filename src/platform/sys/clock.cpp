#include "platform/sys/clock.h"

#include <sys/sysinfo.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string_view>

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
  // "YYYY-MM-DD HH:MM" exactly (strptime would cost the static program
  // some 20 KB for this one test hook).
  std::string_view s = text ? text : "";
  int field[5];
  size_t at = 0;
  const char seps[] = {'-', '-', ' ', ':', '\0'};
  for (int i = 0; i < 5; ++i) {
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), field[i]);
    size_t next = static_cast<size_t>(end - s.data());
    if (ec != std::errc() || next == at || s[at] == '-' || s[at] == '+') return false;
    at = next;
    if (i < 4 && (at >= s.size() || s[at] != seps[i])) return false;
    if (i < 4) ++at;
  }
  if (at != s.size() || field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[3] > 23 ||
      field[4] > 59)
    return false;
  std::tm tm{};
  tm.tm_year = field[0] - 1900;
  tm.tm_mon = field[1] - 1;
  tm.tm_mday = field[2];
  tm.tm_hour = field[3];
  tm.tm_min = field[4];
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
