// The weekly schedule of an access restriction ("filter_tod%d"): parsed into
// its type, checked against a clock, and turned into the cron lines that
// switch the rule on and off. One meaning serves the builder, the cron
// lines and `filtersync` alike:
//  - start before end: inside on the listed days from start up to end
//    (end itself is outside: the minute cron switches the rule off);
//  - start after end: the window crosses midnight and belongs to the day it
//    starts on (22:00-06:00 on Friday runs into Saturday morning);
//  - start equal to end: the listed days whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys/clock.h"

namespace nrv::fw {

struct Schedule {
  enum Kind { none, always, window, bad } kind = none;
  int start = 0, end = 0;  // minutes since midnight
  uint8_t days = 0;        // bit d set: day d listed (0 = Sunday)
};

// "" → none; "0:0 23:59 0-0" or "0:0 23:59 0-6" → always; "H1:M1 H2:M2 DAYS"
// (DAYS: comma-separated day numbers 0-6 or ranges a-b) → window; anything
// else → bad, logged under `key`.
Schedule parse_schedule(std::string_view key, std::string_view text);
bool inside(const Schedule& s, const LocalTime& now);
// The days of `mask` as a cron day-of-week field: "1-5", "0,6".
std::string day_field(uint8_t mask);
// The two crontab lines of rule `n` (a window only): "filter add" at the
// start, "filter del" at the end, `program` being the filter command.
std::string cron_lines(const Schedule& s, int n, std::string_view program);

// What a rule's schedule says now: no schedule (or none usable), always on,
// scheduled and inside its window, scheduled and outside it.
enum class TodState { unscheduled, always, inside, outside };
TodState tod_state(int n, const LocalTime& now);

}  // namespace nrv::fw
