// Time zone names and their POSIX rules, ended by an entry with a null name.
#pragma once

struct TimeZone {
  const char* name;
  const char* rule;
};
extern const TimeZone allTimezones[];
