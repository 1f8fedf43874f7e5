/*
 * Gives a rule's weekly schedule three uses: a test against the clock, the cron lines that switch
 * the rule, and a state for a rule number. Stored text is first parsed into minutes since midnight
 * and a seven-bit day mask, and the rest works on that value. Start before, after or equal to end
 * is told apart both in inside and in cron_lines, so a change to one needs its match in the other.
 */
#include "firewall/schedule.h"

#include "firewall/rules.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

// "H:M" with hours 0-23 and minutes 0-59, as minutes since midnight.
std::optional<int> time_of(std::string_view t) {
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto h = nrv::parse_number(t.substr(0, colon), 0, 23);
  auto m = nrv::parse_number(t.substr(colon + 1), 0, 59);
  if (!h || !m) return std::nullopt;
  return static_cast<int>(*h * 60 + *m);
}

// "1-5,0" → the days listed; 0 when a token is not a day or a range of days.
uint8_t days_of(std::string_view list) {
  uint8_t mask = 0;
  for (auto tok : nrv::split_fields(list, ",")) {
    auto dash = tok.find('-');
    auto lo = nrv::parse_number(tok.substr(0, dash), 0, 6);
    auto hi = dash == std::string_view::npos ? lo : nrv::parse_number(tok.substr(dash + 1), 0, 6);
    // One bad token voids the whole list. Zero can signal that because a valid token sets at least
    // one bit. A range does not wrap: Friday to Monday is 5-6,0-1, not 5-1.
    if (!lo || !hi || *lo > *hi) return 0;
    for (long long d = *lo; d <= *hi; ++d) mask = static_cast<uint8_t>(mask | (1u << d));
  }
  return mask;
}

// inside passes wday - 1, which is -1 on a Sunday; (-1 % 7 + 7) % 7 gives 6, Saturday, where a
// plain remainder would stay negative.
bool listed(uint8_t mask, int day) { return (mask >> ((day % 7 + 7) % 7)) & 1; }

// Every listed day moved to the next one (Saturday to Sunday).
uint8_t next_days(uint8_t mask) {
  uint8_t out = 0;
  for (int d = 0; d < 7; ++d)
    if (listed(mask, d)) out = static_cast<uint8_t>(out | (1u << ((d + 1) % 7)));
  return out;
}

}  // namespace

Schedule parse_schedule(std::string_view key, std::string_view text) {
  Schedule s;
  if (text.empty()) return s;
  // Tested before the general parse, which would take 0-0 as Sunday alone and leave out the minute
  // 23:59.
  if (text == "0:0 23:59 0-0" || text == "0:0 23:59 0-6") {
    s.kind = Schedule::always;
    return s;
  }
  auto w = nrv::split_fields(text, " ");
  std::optional<int> start, end;
  uint8_t days = 0;
  if (w.size() == 3) {
    start = time_of(w[0]);
    end = time_of(w[1]);
    days = days_of(w[2]);
  }
  if (!start || !end || !days) {
    skip(key, text, "not a schedule (H:M H:M days 0-6)");
    s.kind = Schedule::bad;
    return s;
  }
  s.kind = Schedule::window;
  s.start = *start;
  s.end = *end;
  s.days = days;
  return s;
}

bool inside(const Schedule& s, const LocalTime& now) {
  if (s.kind == Schedule::always) return true;
  if (s.kind != Schedule::window) return false;
  const int t = now.hour * 60 + now.minute;
  if (s.start == s.end) return listed(s.days, now.wday);
  if (s.start < s.end) return listed(s.days, now.wday) && t >= s.start && t < s.end;
  // With 22:00-06:00 on Friday, Saturday 05:00 passes by the second half: wday - 1 is 5 and 300 <
  // 360.
  return (listed(s.days, now.wday) && t >= s.start) || (listed(s.days, now.wday - 1) && t < s.end);
}

std::string day_field(uint8_t mask) {
  std::string out;
  for (int d = 0; d < 7;) {
    if (!listed(mask, d)) {
      ++d;
      continue;
    }
    int last = d;
    while (last + 1 < 7 && listed(mask, last + 1)) ++last;
    if (!out.empty()) out += ',';
    out += last == d ? std::to_string(d) : nrv::format("%d-%d", d, last);
    d = last + 1;
  }
  return out;
}

std::string cron_lines(const Schedule& s, int n, std::string_view program) {
  if (s.kind != Schedule::window) return "";
  const std::string prog(program);
  auto line = [&](int minutes, uint8_t days, const char* action) {
    return nrv::format("%02d %2d * * %s root %s %s %d\n", minutes % 60, minutes / 60, day_field(days).c_str(),
                       prog.c_str(), action, n);
  };
  if (s.start == s.end) {
    // The listed days whole: on at their first minute, off at the first
    // minute of each day not listed.
    std::string out = line(0, s.days, "add");
    // With all seven days listed this mask is zero and the line is left out, as its day field
    // would be empty.
    if (uint8_t off = static_cast<uint8_t>(~s.days & 0x7f)) out += line(0, off, "del");
    return out;
  }
  // 22:00-06:00 on Friday adds at 22:00 on day 5 and deletes at 06:00 on day 6.
  return line(s.start, s.days, "add") + line(s.end, s.start < s.end ? s.days : next_days(s.days), "del");
}

TodState tod_state(int n, const LocalTime& now) {
  // A schedule left behind by an emptied rule is not read.
  if (!*nvram_nget("filter_rule%d", n)) return TodState::unscheduled;
  const std::string key = nrv::format("filter_tod%d", n);
  Schedule s = parse_schedule(key, nvram_safe_get(key.c_str()));
  switch (s.kind) {
    case Schedule::always:
      return TodState::always;
    case Schedule::window:
      return inside(s, now) ? TodState::inside : TodState::outside;
    default:
      return TodState::unscheduled;
  }
}

}  // namespace nrv::fw
