#include "platform/sys/board.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "text/text.h"
#include "text/validate.h"

namespace {

using Board = std::map<std::string, std::string, std::less<>>;

// Read on first use and kept to the end of the process (never destroyed, so
// nothing runs for it before main or at exit).
std::optional<Board>& board_cache() {
  static auto* cache = new std::optional<Board>;
  return *cache;
}

const Board& board() {
  std::optional<Board>& g_board = board_cache();
  if (!g_board) {
    g_board.emplace();
    if (auto text = nrv::read_file("/etc/board")) {
      for (auto line : nrv::split_fields(*text, "\n")) {
        if (line.empty() || line[0] == '#') continue;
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
  std::string name = board_value("led." + std::to_string(led));
  if (name.empty() || !nrv::safe_relative_path(name)) return -1;
  return writeproc(("/sys/class/leds/" + name + "/brightness").c_str(), state == LED_ON ? "1" : "0");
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
  return v && !v->empty() ? (*v)[0] == '1' : -1;
}

namespace nrv {
void board_reset_for_tests() { board_cache().reset(); }
}  // namespace nrv
