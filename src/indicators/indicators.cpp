// The buzzer, the activity LEDs and the secure-setup LED. Which of them a
// board has, and on which GPIO or sysfs LED, is in its description.
#include "indicators/indicators.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/board.h"
#include "platform/sys/log.h"
#include "platform/sys/system.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace {

constexpr int kBeepMs = 150;     // one beep, and the pause between two
constexpr int kMaxBeeps = 20;
constexpr int kSesBlinkMs = 250;

int fail(const char* row, const char* why) {
  std::fprintf(stderr, "%s: %s\n", row, why);
  return 1;
}

// The buzzer: a GPIO pin, else a sysfs LED; switched on or off.
struct Buzzer {
  std::optional<int> gpio;
  std::string led;
  int set(bool on) const { return gpio ? set_gpio(*gpio, on ? 1 : 0) : led_set(led, on); }
};

// Fills `b` from the board description: nullptr, or why there is none.
const char* board_buzzer(Buzzer& b) {
  if (std::string pin = board_value("buzzer.gpio"); !pin.empty()) {
    auto n = nrv::parse_number(pin, 0, 65535);
    if (!n) return "the board's buzzer.gpio is not a pin number";
    b.gpio = static_cast<int>(*n);
    return nullptr;
  }
  b.led = board_value("buzzer.led");
  return b.led.empty() ? "this board has no buzzer" : nullptr;
}

// The interface an activity LED follows: "wan" the uplink's, "lan" the LAN
// bridge's, any other role names the interface itself. "" when there is none.
std::string followed_interface(std::string_view role) {
  std::string ifname = role == "wan"   ? safe_get_wan_face()
                       : role == "lan" ? std::string(nvram_safe_get("lan_ifname"))
                                       : std::string(role);
  return nrv::valid_ifname(ifname) ? ifname : "";
}

}  // namespace

int beep_main(int argc, char** argv) {
  if (argc > 2) return fail("beep", "usage: beep [N]");
  long long times = 1;
  if (argc == 2) {
    auto n = nrv::parse_number(argv[1], 1, kMaxBeeps);
    if (!n) return fail("beep", "N must be a whole number from 1 to 20");
    times = *n;
  }
  Buzzer buzzer;
  if (const char* why = board_buzzer(buzzer)) return fail("beep", why);
  for (long long i = 0; i < times; ++i) {
    if (buzzer.set(true) < 0) {
      buzzer.set(false);
      return fail("beep", "cannot sound the buzzer");
    }
    nrv_msleep(kBeepMs);
    buzzer.set(false);
    if (i + 1 < times) nrv_msleep(kBeepMs);
  }
  return 0;
}

int ledtracking_main(int argc, char** argv) {
  std::string_view how = argc >= 2 ? argv[1] : "on";
  if (argc > 2 || (how != "on" && how != "off")) return fail("ledtracking", "usage: ledtracking [on|off]");
  auto leds = board_fields("activity.");
  if (leds.empty()) return fail("ledtracking", "this board has no activity LEDs");
  int rc = 0;
  for (const auto& [key, led] : leds) {
    std::string_view role = std::string_view(key).substr(sizeof "activity." - 1);
    if (how == "off") {
      if (led_trigger(led, "none") < 0) rc = fail("ledtracking", ("cannot switch off " + led).c_str());
      continue;
    }
    std::string ifname = followed_interface(role);
    if (ifname.empty()) {
      // An uplink that is disabled has no traffic to show.
      led_trigger(led, "none");
      std::fprintf(stderr, "ledtracking: %s has no interface to follow: off\n", key.c_str());
      continue;
    }
    if (led_follow_netdev(led, ifname) < 0) {
      rc = fail("ledtracking", (led + " cannot follow " + ifname).c_str());
      continue;
    }
    nrv_loginfo("ledtracking", "%s follows %s", led.c_str(), ifname.c_str());
  }
  return rc;
}

int start_ses_led_control() {
  std::string led = board_value("ses.led");
  if (led.empty()) {
    fail("ses_led_control", "this board has no secure-setup LED");
    return -1;
  }
  bool done;
  if (nvram_match("ses_session", "1")) {
    // A kernel without the timer trigger shows the session steadily.
    done = led_blink(led, kSesBlinkMs) == 0 || led_set(led, true) == 0;
  } else {
    led_trigger(led, "none");
    done = led_set(led, false) == 0;
  }
  if (done) return 0;
  fail("ses_led_control", ("cannot set " + led).c_str());
  return -1;
}
