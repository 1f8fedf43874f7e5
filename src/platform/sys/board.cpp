/*
 * Answers questions about the board from its description file and drives its LEDs and GPIO pins
 * through sysfs. The first query parses the file into a map that later ones share until the reset
 * for tests. led_control turns a number into a sysfs name through that map; the other LED
 * functions take the name itself, and their writes all pass through led_write, which refuses a
 * name that could leave the LED directory.
 */
#include "platform/sys/board.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "text/text.h"
#include "text/validate.h"

namespace {

// Empty until the first query, which tells "not loaded yet" from a board without fields.
std::optional<std::map<std::string, std::string, std::less<>>> g_board;

const std::map<std::string, std::string, std::less<>>& board() {
  if (!g_board) {
    // Filled in before the read, so a missing file gives an empty map and is not tried again on
    // each query.
    g_board.emplace();
    if (auto text = nrv::read_file("/etc/board")) {
      for (auto line : nrv::split_fields(*text, "\n")) {
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without a key
        // are skipped, and a repeated key keeps its last value.
        auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        (*g_board)[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
      }
    }
  }
  return *g_board;
}

}  // namespace

std::string board_value(std::string_view key, std::string_view def) {
  auto it = board().find(key);
  return it == board().end() ? std::string(def) : it->second;
}

std::vector<std::pair<std::string, std::string>> board_fields(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  // The map is sorted, so keys sharing a prefix are adjacent: start at the first key not below it
  // and stop at the first without it.
  for (auto it = board().lower_bound(prefix); it != board().end() && it->first.starts_with(prefix); ++it)
    out.emplace_back(it->first, it->second);
  return out;
}

// Base 0 accepts "0x10" as 16 and "16" as 16, but a leading zero means octal.
int getRouterBrand() { return static_cast<int>(std::strtol(board_value("brand", "0").c_str(), nullptr, 0)); }

std::string getRouterName() { return board_value("name"); }

bool iscpe() { return board_value("cpe") == "1"; }
bool isEMP() { return board_value("emp") == "1"; }

int getMTD(std::string_view name) {
  long long n;
  return nrv::parse_int(board_value("mtd." + std::string(name), "-1"), n) ? static_cast<int>(n) : -1;
}

int led_control(int led, int state) {
  if (nrv::record_mode()) {
    nrv::record_call(nrv::format("led %d %d", led, state));
    return 0;
  }
  // A number without an "led." field gives an empty name, which led_dir refuses, so the result is
  // -1.
  return led_set(board_value("led." + std::to_string(led)), state == LED_ON);
}

namespace {

// A sysfs LED name is one path component.
std::optional<std::string> led_dir(std::string_view led) {
  if (led.empty() || led.find('/') != std::string_view::npos || !nrv::safe_relative_path(led)) return std::nullopt;
  return "/sys/class/leds/" + std::string(led) + "/";
}

int led_write(std::string_view led, const char* file, std::string_view value) {
  auto dir = led_dir(led);
  if (!dir) return -1;
  return writeproc((*dir + file).c_str(), std::string(value).c_str());
}

}  // namespace

int led_set(std::string_view led, bool on) { return led_write(led, "brightness", on ? "1" : "0"); }

int led_trigger(std::string_view led, std::string_view trigger) { return led_write(led, "trigger", trigger); }

// The trigger must be set first, because the kernel creates device_name and the event files only
// once it is active.
int led_follow_netdev(std::string_view led, std::string_view ifname) {
  if (!nrv::valid_ifname(ifname) || led_trigger(led, "netdev") < 0) return -1;
  int rc = led_write(led, "device_name", ifname);
  // The older out-of-tree netdev trigger takes the events as one "mode" word
  // list; the kernel's own (4.16 on) one switch each.
  std::string dir = *led_dir(led);
  // Tells the two triggers apart by their files. In record mode nothing is looked up and the
  // separate switches are written.
  if (!nrv::record_mode() && !f_exists((dir + "link").c_str()) && f_exists((dir + "mode").c_str()))
    return led_write(led, "mode", "link tx rx") < 0 ? -1 : rc;
  // A failed switch does not stop the others, but the result is then -1.
  for (const char* event : {"link", "tx", "rx"})
    if (led_write(led, event, "1") < 0) rc = -1;
  return rc;
}

// The time is used for both phases: 500 is half a second lit and half a second dark, one blink per
// second.
int led_blink(std::string_view led, int ms) {
  if (led_trigger(led, "timer") < 0) return -1;
  std::string t = std::to_string(ms);
  return led_write(led, "delay_on", t) < 0 || led_write(led, "delay_off", t) < 0 ? -1 : 0;
}

int set_gpio(int gpio, int value) {
  if (nrv::record_mode()) {
    nrv::record_call(nrv::format("gpio %d %d", gpio, value));
    return 0;
  }
  if (gpio < 0) return -1;
  return writeint(nrv::format("/sys/class/gpio/gpio%d/value", gpio).c_str(), value ? 1 : 0);
}

int get_gpio(int gpio) {
  if (gpio < 0) return -1;
  auto v = nrv::read_file(nrv::format("/sys/class/gpio/gpio%d/value", gpio));
  // The file holds a digit and a newline, so the first character decides; an unreadable or empty
  // file gives -1.
  return v && !v->empty() ? (*v)[0] == '1' : -1;
}

namespace nrv {
void board_reset_for_tests() { g_board.reset(); }
}  // namespace nrv
