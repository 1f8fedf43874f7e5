// Schedules of the access restrictions with a controlled clock: a table of
// schedules and times gives the jump in lan2wan, "/tmp/.rule" and the cron
// lines; the state `filtersync` reads agrees; and over a whole week the cron
// lines switch each rule exactly when the state check says it changes.
#include <gtest/gtest.h>

#include <sstream>

#include "firewall/rules.h"
#include "firewall/schedule.h"
#include "store/nvram.h"
#include "support/fw_support.h"
#include "support/testenv.h"
#include "text/text.h"

namespace {

namespace tfw = nrv::test::fw;
using nrv::LocalTime;

enum { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

using St = nrv::fw::TodState;
constexpr St U = St::unscheduled, A = St::always, I = St::inside, O = St::outside;

struct Case {
  const char* what;
  const char* tod;
  LocalTime now;
  bool jump;
  int state;         // field 1 of "/tmp/.rule"
  St tod_state;      // what `filtersync` reads
  const char* cron;  // with "F" for the filter program
};

const char* const kNightly = "00 22 * * 0-6 root F add 1\n00  6 * * 0-6 root F del 1\n";
const char* const kWeeknights = "00 22 * * 1-5 root F add 1\n00  6 * * 2-6 root F del 1\n";
const char* const kWeekdays = "00  0 * * 1-5 root F add 1\n00  0 * * 0,6 root F del 1\n";
const char* const kOfficeHours = "00  8 * * 1-5 root F add 1\n00 17 * * 1-5 root F del 1\n";

const Case kCases[] = {
    {"22:00-06:00 at 23:30", "22:00 6:00 0-6", {Fri, 23, 30}, true, 1, I, kNightly},
    {"22:00-06:00 at 05:00", "22:00 6:00 0-6", {Sat, 5, 0}, true, 1, I, kNightly},
    {"22:00-06:00 at 12:00", "22:00 6:00 0-6", {Sat, 12, 0}, false, 0, O, kNightly},
    {"22:00-06:00 ends at 06:00", "22:00 6:00 0-6", {Sat, 6, 0}, false, 0, O, kNightly},
    // A window that crosses midnight belongs to the day it starts on: the
    // night from Friday runs into Saturday, Monday's early hours belong to
    // Sunday's night, which is not listed; cron ends each night a day later.
    {"weeknights, Saturday 05:00", "22:00 6:00 1-5", {Sat, 5, 0}, true, 1, I, kWeeknights},
    {"weeknights, Monday 05:00", "22:00 6:00 1-5", {Mon, 5, 0}, false, 0, O, kWeeknights},
    {"Friday and Saturday nights, Sunday 01:00", "23:30 1:15 5,6", {Sun, 1, 0}, true, 1, I,
     "30 23 * * 5-6 root F add 1\n15  1 * * 0,6 root F del 1\n"},
    // Start equal to end: the listed days whole.
    {"start equal to end, listed day", "8:00 8:00 1-5", {Mon, 3, 0}, true, 1, I, kWeekdays},
    {"start equal to end, other day", "8:00 8:00 1-5", {Sat, 12, 0}, false, 0, O, kWeekdays},
    {"all day, every day", "0:0 23:59 0-6", {Sat, 12, 0}, true, 1, A, ""},
    {"all day (Sunday form)", "0:0 23:59 0-0", {Wed, 3, 0}, true, 1, A, ""},
    {"weekdays on a Saturday", "8:00 17:00 1-5", {Sat, 12, 0}, false, 0, O, kOfficeHours},
    {"weekdays on a Wednesday", "8:00 17:00 1-5", {Wed, 12, 0}, true, 1, I, kOfficeHours},
    {"no schedule", "", {Wed, 12, 0}, true, 0, U, ""},
    {"no days", "0:0 23:59", {Wed, 12, 0}, false, 0, U, ""},
    {"hour 24", "24:00 6:00 1", {Wed, 12, 0}, false, 0, U, ""},
    {"minute 60", "8:60 9:00 1", {Wed, 12, 0}, false, 0, U, ""},
    {"day 7", "8:00 9:00 1-7", {Wed, 12, 0}, false, 0, U, ""},
    {"days backwards", "8:00 9:00 5-1", {Wed, 12, 0}, false, 0, U, ""},
    {"a cron line in the days", "8:00 17:00 1-5\n* * * * * root /bin/sh -c id", {Wed, 12, 0}, false, 0, U, ""},
};

std::string with_program(std::string text, const std::string& program) {
  for (size_t at = 0; (at = text.find(" F ", at)) != std::string::npos; at += program.size() + 2)
    text.replace(at, 3, " " + program + " ");
  return text;
}

TEST(RestrictionSchedule, JumpsRuleFileAndCronLines) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    nrv::test::TempRoot root;
    for (auto [key, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
             {"filter_rule1", "$STAT:1$NAME:kids$$"}, {"filter_ip_grp1", "20"}, {"filter_tod1", k.tod}})
      nvram_set(key, v);
    nrv::fw::Env env = tfw::env_of({{"wan", "eth0"}, {"wan_addr", "203.0.113.2"}, {"ifaces", "lo eth0 br0"}});
    env.now = k.now;
    nrv::fw::Rules r = nrv::fw::generate(env);
    EXPECT_EQ(r.text.find("-A lan2wan -j grp_1\n") != std::string::npos, k.jump);
    EXPECT_NE(r.text.find("-A grp_1 -s 192.168.1.20 -j DROP\n"), std::string::npos) << "the chain is there either way";
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].first, "/tmp/.rule");
    EXPECT_EQ(r.files[0].second, std::to_string(k.state) + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    EXPECT_EQ(r.files[1].first, "/tmp/crontab");
    EXPECT_EQ(r.files[1].second, with_program(k.cron, root.at("/sbin/filter")));
    // `filtersync` reads the same state from the same clock.
    EXPECT_EQ(nrv::fw::tod_state(1, k.now), k.tod_state);
    if (k.tod_state == U && *k.tod) {
      EXPECT_NE(root.log().find("skipping filter_tod1: not a schedule"), std::string::npos) << root.log();
    }
  }
}

// The cron lines read back: at which minutes of the week each switches.
struct CronLine {
  int minute, hour;
  uint8_t days = 0;
  bool add;
};

std::vector<CronLine> parse_cron(const std::string& text) {
  std::vector<CronLine> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string m, h, dom, mon, days, user, prog, action;
    w >> m >> h >> dom >> mon >> days >> user >> prog >> action;
    CronLine c{std::stoi(m), std::stoi(h), 0, action == "add"};
    for (auto tok : nrv::split_fields(days, ",")) {
      std::string t(tok);
      auto dash = t.find('-');
      int lo = std::stoi(t.substr(0, dash)), hi = dash == std::string::npos ? lo : std::stoi(t.substr(dash + 1));
      for (int d = lo; d <= hi; ++d) c.days |= static_cast<uint8_t>(1u << d);
    }
    out.push_back(c);
  }
  return out;
}

// Over every minute of a week, the jump as cron leaves it (starting from
// the state at the week's first minute) is the state the check gives.
TEST(RestrictionSchedule, CronAndStateCheckAgreeAllWeek) {
  for (const char* tod : {"22:00 6:00 0-6", "22:00 6:00 1-5", "23:30 1:15 5,6", "8:00 8:00 1-5", "8:00 17:00 1-5",
                          "0:0 12:00 0", "12:00 0:0 3", "6:00 6:01 2,4,6", "23:59 0:0 6", "0:0 23:59 1-5"}) {
    SCOPED_TRACE(tod);
    nrv::test::TempRoot root;
    nrv::fw::Schedule s = nrv::fw::parse_schedule("filter_tod1", tod);
    ASSERT_EQ(s.kind, nrv::fw::Schedule::window);
    auto cron = parse_cron(nrv::fw::cron_lines(s, 1, "/sbin/filter"));
    bool on = nrv::fw::inside(s, {Sun, 0, 0});
    for (int t = 0; t < 7 * 1440; ++t) {
      LocalTime now{t / 1440, t % 1440 / 60, t % 60};
      for (const auto& c : cron)
        if (c.minute == now.minute && c.hour == now.hour && ((c.days >> now.wday) & 1)) on = c.add;
      ASSERT_EQ(on, nrv::fw::inside(s, now)) << "day " << now.wday << " " << now.hour << ":" << now.minute;
    }
  }
}

TEST(RestrictionSchedule, DayFields) {
  EXPECT_EQ(nrv::fw::day_field(0b0111110), "1-5");
  EXPECT_EQ(nrv::fw::day_field(0b1000001), "0,6");
  EXPECT_EQ(nrv::fw::day_field(0b1111111), "0-6");
  EXPECT_EQ(nrv::fw::day_field(0b0010101), "0,2,4");
}

}  // namespace
