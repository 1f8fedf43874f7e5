// The buzzer, activity LED and secure-setup LED rows in record mode, on
// boards with and without the part: the GPIO and LED writes they make, their
// messages and exit status.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

// Each case describes a board through /etc/board, runs one row and compares the complete call log,
// error text and exit status, so an extra or reordered write fails it. The tests build tables of
// these cases and pass them to run_case, which gives each its own root. The structure holds plain
// pointers, so expected strings built at run time must outlive the table that refers to them. One
// test leaves record mode and reads the LED files themselves, because the row's choice there
// depends on which files exist.
struct RowCase {
  const char* name;
  const char* board;                                      // /etc/board
  std::vector<std::pair<const char*, const char*>> keys;  // settings
  std::vector<std::string> args;
  int status;
  const char* calls;
  const char* err;
};

void run_case(const RowCase& c) {
  SCOPED_TRACE(c.name);
  // The cases rely on a new root starting without earlier settings: "no_session" comes right after
  // a case that stored ses_session=1 and still expects the LED off.
  TempRoot root;
  root.write("/etc/board", c.board);
  for (auto [k, v] : c.keys) nvram_set(k, v);
  auto r = run_service(c.args, {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}});
  EXPECT_EQ(r.status, c.status);
  // An empty expected log is a check as well: the row must refuse before it touches a pin or LED.
  EXPECT_EQ(root.calls(), c.calls);
  EXPECT_EQ(r.err, c.err);
}

// A board file with content but none of the keys these rows look for, so a refusal comes from the
// absent key and not from an absent file.
const char* const kNoParts = "name=Plain board\nled.4=green:wan\n";

TEST(Indicators, Beep) {
  const char* once = "gpio 7 1\nsleep_ms 150\ngpio 7 0\n";
  // The pause stands between pulses and not after the last one, so N beeps take 2N-1 sleeps: 3 for
  // two beeps, 5 for three.
  const char* led_twice =
      "write /sys/class/leds/beeper/brightness 1\nsleep_ms 150\nwrite /sys/class/leds/beeper/brightness 0\n"
      "sleep_ms 150\n"
      "write /sys/class/leds/beeper/brightness 1\nsleep_ms 150\nwrite /sys/class/leds/beeper/brightness 0\n";
  // When a board names both a pin and an LED, the pin is used. "7;reboot" is refused as a whole,
  // not cut down to pin 7.
  const RowCase cases[] = {
      {"gpio_default_once", "buzzer.gpio=7\n", {}, {"beep", "main"}, 0, once, ""},
      {"gpio_three", "buzzer.gpio=7\n", {}, {"beep", "main", "3"}, 0,
       "gpio 7 1\nsleep_ms 150\ngpio 7 0\nsleep_ms 150\ngpio 7 1\nsleep_ms 150\ngpio 7 0\nsleep_ms 150\n"
       "gpio 7 1\nsleep_ms 150\ngpio 7 0\n", ""},
      {"led_twice", "buzzer.led=beeper\n", {}, {"beep", "main", "2"}, 0, led_twice, ""},
      {"gpio_before_led", "buzzer.led=beeper\nbuzzer.gpio=7\n", {}, {"beep", "main"}, 0, once, ""},
      {"no_buzzer", kNoParts, {}, {"beep", "main"}, 1, "", "beep: this board has no buzzer\n"},
      {"bad_pin", "buzzer.gpio=7;reboot\n", {}, {"beep", "main"}, 1, "",
       "beep: the board's buzzer.gpio is not a pin number\n"},
      {"bad_led_name", "buzzer.led=../../../proc/sysrq-trigger\n", {}, {"beep", "main"}, 1, "",
       "beep: cannot sound the buzzer\n"},
  };
  for (const RowCase& c : cases) run_case(c);
  const char* bad_count = "beep: N must be a whole number from 1 to 20\n";
  // 0 and 21 lie just outside the range, and "2x" shows that digits followed by other text are
  // refused. The board has a working buzzer, so the count alone causes the error.
  for (const char* n : {"0", "21", "-1", "x", "2x", ""})
    run_case({n, "buzzer.gpio=7\n", {}, {"beep", "main", n}, 1, "", bad_count});
  run_case({"two_words", "buzzer.gpio=7\n", {}, {"beep", "main", "1", "2"}, 1, "", "beep: usage: beep [N]\n"});
}

// The word after "activity." selects the interface: wan stands for the uplink, lan for the
// interface in lan_ifname, and eth2 is taken as the interface itself.
const char* const kActivityBoard = "activity.wan=green:wan\nactivity.lan=green:lan\nactivity.eth2=amber:port2\n";

// The trigger has to be written first, because the kernel offers device_name, link, tx and rx for
// an LED once its netdev trigger is selected.
std::string follows(const std::string& led, const std::string& ifname) {
  std::string d = "write /sys/class/leds/" + led + "/";
  return d + "trigger netdev\n" + d + "device_name " + ifname + "\n" + d + "link 1\n" + d + "tx 1\n" + d + "rx 1\n";
}

TEST(Indicators, LedTracking) {
  const std::vector<std::pair<const char*, const char*>> dhcp{
      {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"}};
  // The board file lists wan, lan, eth2, but the writes are expected in key order: eth2, lan, wan.
  const std::string on = follows("amber:port2", "eth2") + follows("green:lan", "br0") + follows("green:wan", "eth1");
  const std::string off =
      "write /sys/class/leds/amber:port2/trigger none\nwrite /sys/class/leds/green:lan/trigger none\n"
      "write /sys/class/leds/green:wan/trigger none\n";
  // ppp0 comes from pppd_pppifname. Following wan_ifname would give eth1, the port beneath the
  // PPPoE session.
  const std::string pppoe = follows("green:wan", "ppp0");
  const std::string wan_off = follows("green:lan", "br0") + "write /sys/class/leds/green:wan/trigger none\n";
  // An LED without an interface is switched off with a message and status 0. A board with no
  // activity LEDs, an unknown word or an unusable LED name gives status 1.
  const RowCase cases[] = {
      {"on_by_default", kActivityBoard, dhcp, {"ledtracking", "main"}, 0, on.c_str(), ""},
      {"on", kActivityBoard, dhcp, {"ledtracking", "main", "on"}, 0, on.c_str(), ""},
      {"off", kActivityBoard, dhcp, {"ledtracking", "main", "off"}, 0, off.c_str(), ""},
      // The WAN LED follows the interface that carries the uplink.
      {"pppoe_uplink", "activity.wan=green:wan\n",
       {{"wan_proto", "pppoe"}, {"wan_ifname", "eth1"}, {"pppd_pppifname", "ppp0"}},
       {"ledtracking", "main"}, 0, pppoe.c_str(), ""},
      {"uplink_disabled", "activity.wan=green:wan\nactivity.lan=green:lan\n",
       {{"wan_proto", "disabled"}, {"lan_ifname", "br0"}}, {"ledtracking", "main"}, 0, wan_off.c_str(),
       "ledtracking: activity.wan has no interface to follow: off\n"},
      // A LAN name that is no interface name is followed nowhere.
      {"hostile_lan_name", "activity.lan=green:lan\n", {{"lan_ifname", "br0 /tmp/x"}}, {"ledtracking", "main"}, 0,
       "write /sys/class/leds/green:lan/trigger none\n", "ledtracking: activity.lan has no interface to follow: off\n"},
      {"no_leds", kNoParts, dhcp, {"ledtracking", "main"}, 1, "", "ledtracking: this board has no activity LEDs\n"},
      {"bad_word", kActivityBoard, dhcp, {"ledtracking", "main", "blink"}, 1, "",
       "ledtracking: usage: ledtracking [on|off]\n"},
      // A LED name that is no single sysfs name is written nowhere.
      {"bad_led_name", "activity.lan=../../x\n", dhcp, {"ledtracking", "main"}, 1, "",
       "ledtracking: ../../x cannot follow br0\n"},
  };
  for (const RowCase& c : cases) run_case(c);
}

// Without record mode, on a kernel whose netdev trigger takes one "mode"
// word list (before 4.16): that file gets the events.
TEST(Indicators, LedTrackingOnAnOlderKernel) {
  TempRoot root;
  root.write("/etc/board", "activity.lan=green:lan\n");
  // The existing "mode" file is what marks the older kernel for the row, so it must be there
  // before the run.
  root.write("/sys/class/leds/green:lan/mode", "");
  nvram_set("lan_ifname", "br0");
  auto r = run_service({"ledtracking", "main"}, {{"NRV_ROOT", root.path()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(root.read("/sys/class/leds/green:lan/trigger"), "netdev");
  EXPECT_EQ(root.read("/sys/class/leds/green:lan/device_name"), "br0");
  EXPECT_EQ(root.read("/sys/class/leds/green:lan/mode"), "link tx rx");
  // Creating "link" here would mean the row had used the newer one-file-per-event layout as well.
  EXPECT_FALSE(root.exists("/sys/class/leds/green:lan/link"));
}

TEST(Indicators, SecureSetupLed) {
  // The timer trigger comes first because delay_on and delay_off exist only while it is selected.
  // The LED then spends 250 ms on and 250 ms off.
  const char* blink =
      "write /sys/class/leds/blue:wps/trigger timer\nwrite /sys/class/leds/blue:wps/delay_on 250\n"
      "write /sys/class/leds/blue:wps/delay_off 250\n";
  // Dropping the trigger ends the blinking, and the brightness write then leaves the LED dark.
  const char* off = "write /sys/class/leds/blue:wps/trigger none\nwrite /sys/class/leds/blue:wps/brightness 0\n";
  // Every case exits 0, even with no LED or a bad LED name: the row reports the problem without
  // failing. An unset ses_session counts the same as "0".
  const RowCase cases[] = {
      {"session_runs", "ses.led=blue:wps\n", {{"ses_session", "1"}}, {"ses_led_control", "start"}, 0, blink, ""},
      {"no_session", "ses.led=blue:wps\n", {}, {"ses_led_control", "start"}, 0, off, ""},
      {"session_over", "ses.led=blue:wps\n", {{"ses_session", "0"}}, {"ses_led_control", "start"}, 0, off, ""},
      {"no_led", kNoParts, {{"ses_session", "1"}}, {"ses_led_control", "start"}, 0, "",
       "ses_led_control: this board has no secure-setup LED\n"},
      {"bad_led_name", "ses.led=../wps\n", {{"ses_session", "1"}}, {"ses_led_control", "start"}, 0, "",
       "ses_led_control: cannot set ../wps\n"},
  };
  for (const RowCase& c : cases) run_case(c);
}

}  // namespace
