// Mobile broadband as the uplink protocol "3g": the modem found, the SIM's
// settings, the procedure by kind of modem, and the Sierra status rows.
#include <string>

#include "daemons/stops.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/service_rows.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/modem.h"
#include "wan/ppp_files.h"
#include "wan/wan.h"

namespace nrv::wan {
namespace {

constexpr const char* kModemDescription = "/etc/modem";

void refused(const char* key) { nrv_loginfo("wan", "%s refused: not a valid value", key); }

// The modem's detection belongs to the platform; this stand-in reads what
// the hotplug side found from the modem description "/etc/modem" (lines
// "control=<qmi|qmiraw|hso|/dev/tty...>" and "data=<sierradirectip|qmi|mbim|
// /dev/tty...>") into "3gcontrol" and "3gdata". False when no modem is
// described.
bool get3GControlDevice() {
  auto text = read_file(kModemDescription);
  if (!text) return false;
  std::string control, data;
  // An absent newline makes `end` npos, so the last line is still read and the loop then ends. If
  // a key is repeated, its last line wins.
  for (std::string_view rest = *text; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (starts_with(line, "control=")) control = line.substr(8);
    if (starts_with(line, "data=")) data = line.substr(5);
  }
  // Without a control entry nvram keeps its earlier values. An absent data entry, however, is
  // stored as an empty "3gdata".
  if (control.empty()) return false;
  nvram_set("3gcontrol", control);
  nvram_set("3gdata", data);
  return true;
}

// The USB host stack must be up for the modem.
void usb_on() {
  // Does nothing when USB is already enabled; otherwise the setting is stored before the driver
  // start is requested.
  if (nvram_matchi("usb_enable", 1)) return;
  nvram_set("usb_enable", "1");
  nvram_async_commit();
  if (!startservice_row("drivers", false)) nrv_loginfo("wan", "no USB driver start to run");
}

}  // namespace

// With "wan_select" 3, "wan_pin" becomes "wan_pin_3". A value outside 1 to 99 is logged and falls
// back to the plain key, which is SIM 1's.
std::string sim_key(std::string_view base) {
  const char* select = nvram_safe_get("wan_select");
  std::string key(base);
  if (!*select) return key;
  auto sim = parse_number(select, 1, 99);
  if (!sim) {
    nrv_loginfo("wan", "wan_select refused: not a valid value, SIM 1 used");
    return key;
  }
  if (*sim != 1) key += "_" + std::to_string(*sim);
  return key;
}

SimSettings sim_settings() {
  auto get = [](const char* base) { return std::string(nvram_safe_get(sim_key(base))); };
  // The values fill SimSettings by position, so this order must match the order of its fields.
  return {get("wan_roaming"), get("wan_conmode"), get("wan_pin"),      get("wan_apn"),
          get("wan_dial"),    get("ppp_username"), get("ppp_passwd")};
}

// The PIN stays text, so leading zeros survive. Callers skip the PIN command on "", whether the
// PIN was unset or refused.
std::string modem_pin(const SimSettings& s) {
  if (s.pin.empty()) return "";
  if (s.pin.size() >= 4 && s.pin.size() <= 8 && s.pin.find_first_not_of("0123456789") == std::string::npos)
    return s.pin;
  refused(sim_key("wan_pin").c_str());
  return "";
}

// Refusal returns no value at all, which lets callers skip the command. `key` is the base name;
// the log shows the name with the SIM's suffix.
std::optional<std::string> at_text(const std::string& value, const char* key) {
  if (safe_text(value, "\"\\")) return value;
  refused(sim_key(key).c_str());
  return std::nullopt;
}

std::string modem_device(const char* key) {
  const std::string v = nvram_safe_get(key);
  // The checks run on what follows "/dev/", so "/dev/ttyUSB0" is tested as "ttyUSB0". Words such
  // as "qmi" fail the prefix test and are refused.
  if (starts_with(v, "/dev/") && safe_relative_path(v.substr(5)) && valid_word(v.substr(5), "_-./:"))
    return v;
  if (!v.empty()) refused(key);
  return "";
}

std::string dial_string(std::string_view dial) {
  // The position is the stored "wan_dial" value and does not follow the digits in the strings: 4
  // gives "ATD*99***2#". Reordering the table would change what saved settings dial.
  static const char* const kDial[] = {"ATD*99***1#", "ATD*99#", "ATDT#777", "ATD*99***3#", "ATD*99***2#", "ATD*99***4#"};
  if (auto n = parse_number(dial, 0, 5)) return kDial[*n];
  return "*99***1#";
}

// Modes are compared as text. "5" has no row, so it yields null and start_qmi_modem leaves the
// modem's network modes alone.
const char* qmi_network_modes(std::string_view conmode) {
  static const struct {
    const char* mode;
    const char* modes;
  } kModes[] = {{"6", "lte"}, {"4", "gsm,umts"}, {"3", "umts,gsm"}, {"2", "gsm"}, {"1", "umts"}, {"0", "all"}};
  for (const auto& m : kModes)
    if (conmode == m.mode) return m.modes;
  return nullptr;
}

}  // namespace nrv::wan

using namespace nrv::wan;

// Other uplink clients are stopped and old PPP files removed before the modem is looked for, so
// they are gone even when -1 is returned. A 0 means only that a modem was described: the start
// procedures return nothing and log their own failures.
int start_3g_link(int status) {
  usb_on();
  stop_dhcpc();
  stop_pptp();
  make_ppp_dir();
  for (const char* f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"}) nrv::remove_file(f);
  // This must run before "3gcontrol" is read below, because it is what writes that key.
  if (!get3GControlDevice()) {
    nrv_loginfo("wan", "no mobile broadband modem found");
    return -1;
  }
  const std::string ctrl = nvram_safe_get("3gcontrol");
  const SimSettings sim = sim_settings();
  if (ctrl == "qmi" || ctrl == "qmiraw")
    start_qmi_modem(status, sim, ctrl == "qmiraw");
  else if (ctrl != "hso")
    start_serial_modem(status, sim, modem_device("3gcontrol"));
  return 0;
}

int start_check_sierradirectip() {
  std::string ctrl = modem_device("3gcontrol");
  if (!ctrl.empty()) eval_va("/etc/comgt/sierrastatus.sh", ctrl, "dip");
  return 0;
}

// Same script as for direct IP, but without the "dip" argument. The result is 0 even when the
// device is refused and the script is not run.
int start_check_sierrappp() {
  std::string ctrl = modem_device("3gcontrol");
  if (!ctrl.empty()) eval_va("/etc/comgt/sierrastatus.sh", ctrl);
  return 0;
}
