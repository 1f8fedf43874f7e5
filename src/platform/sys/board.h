// Board queries, answered from the board description "/etc/board": lines of
// "key=value" ("brand=0x...", "name=...", "led.<n>=<sysfs led name>",
// "mtd.<partition>=<index>"). A test or a virtual router can be any board.
#pragma once

#include <string>
#include <string_view>

// LED numbers of led_control().
enum LedState { LED_ON = 0, LED_OFF = 1, LED_FLASH = 2 };

int getRouterBrand();  // the board's numeric code; 0 when unknown
std::string getRouterName();
// A client-premises unit ("cpe=1"), an EMP board ("emp=1").
bool iscpe();
bool isEMP();
// A value of the board description, or `def`.
std::string board_value(std::string_view key, std::string_view def = "");
// The mtd index of a flash partition, -1 when the board has none.
int getMTD(std::string_view name);
// Sets an LED; in record mode written to the call log. 0, or -1 when the
// board has no such LED.
int led_control(int led, int state);
int set_gpio(int gpio, int value);
int get_gpio(int gpio);

namespace nrv {
void board_reset_for_tests();
}
