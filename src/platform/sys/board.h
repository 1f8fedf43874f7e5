// Board queries, answered from the board description "/etc/board": lines of
// "key=value" ("brand=0x...", "name=...", "led.<n>=<sysfs led name>",
// "mtd.<partition>=<index>"). A test or a virtual router can be any board.
// Optional indicator fields (absent: the board has no such part):
// "buzzer.gpio=<pin>" or "buzzer.led=<sysfs led>" the buzzer;
// "activity.wan=<led>", "activity.lan=<led>", "activity.<ifname>=<led>" the
// LEDs that can show an interface's traffic; "ses.led=<led>" the LED of the
// secure-setup button.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// LED numbers of led_control().
enum LedState { LED_ON = 0, LED_OFF = 1, LED_FLASH = 2 };

int getRouterBrand();  // the board's numeric code; 0 when unknown
std::string getRouterName();
// A client-premises unit ("cpe=1"), an EMP board ("emp=1").
bool iscpe();
bool isEMP();
// A value of the board description, or `def`.
std::string board_value(std::string_view key, std::string_view def = "");
// Every field whose key starts with `prefix`, in key order (key, value).
std::vector<std::pair<std::string, std::string>> board_fields(std::string_view prefix);
// The mtd index of a flash partition, -1 when the board has none.
int getMTD(std::string_view name);
// Sets an LED; in record mode written to the call log. 0, or -1 when the
// board has no such LED.
int led_control(int led, int state);
// LEDs by their sysfs name ("/sys/class/leds/<led>"; in record mode the
// writes are recorded). 0, or -1 when the name is unusable or the kernel
// refuses: brightness on or off; a trigger ("none" drops any, which turns the
// LED off); the netdev trigger following `ifname` (link, send and receive);
// the timer trigger blinking every `ms` milliseconds.
int led_set(std::string_view led, bool on);
int led_trigger(std::string_view led, std::string_view trigger);
int led_follow_netdev(std::string_view led, std::string_view ifname);
int led_blink(std::string_view led, int ms);
int set_gpio(int gpio, int value);
int get_gpio(int gpio);

namespace nrv {
void board_reset_for_tests();
}
