// Modems driven with AT scripts through "comgt" on their control tty: the
// Sierra direct-IP modems (address by DHCP on "wwan0") and the serial
// modems that carry PPP on their data tty. Values reach comgt in its
// environment, never through a shell.
#include <string>
#include <vector>

#include "daemons/stops.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/modem.h"
#include "wan/ppp_files.h"
#include "wan/wan.h"

namespace nrv::wan {
namespace {

std::string script(const char* name) { return rooted(std::string("/etc/comgt/") + name); }

// `what` is either a script path from script() or a bare name such as "APN" or "PIN". Values go in
// `env` as "NAME=value", where no shell can interpret them.
int comgt(const std::string& ctrl, const std::string& what, const std::vector<std::string>& env = {},
          const char* redirect = nullptr) {
  return run_with_env({"comgt", "-s", "-d", ctrl, what}, env, redirect);
}

void netmode(const std::string& ctrl, const std::string& variant, int mode) {
  run_with_env({"comgt", "-d", ctrl, "-s", script("netmode.comgt")},
               {"COMGNMVARIANT=" + variant, "COMGTNM=" + std::to_string(mode)}, ">/tmp/comgt-netmode.out");
}

// The network mode: "wan_conmode" 5 alternates between all networks (0) and
// 2 on successive starts.
void set_network_mode(const std::string& ctrl, const SimSettings& s) {
  const std::string variant = nvram_safe_get("3gnmvariant");
  // Without a variant no mode command is sent and the modem keeps its current mode.
  if (variant.empty()) return;
  if (!valid_word(variant, "")) {
    nrv_loginfo("wan", "3gnmvariant refused: not a valid value");
    return;
  }
  // An empty, malformed or out-of-range mode counts as 0.
  int mode = static_cast<int>(parse_number(s.conmode.empty() ? "0" : s.conmode, 0, 99).value_or(0));
  if (mode == 5) {
    // The toggle lives in nvram so that it carries over between starts. Unset or 0, it becomes 1
    // and this start uses mode 0; the next start finds 1, resets it to 0 and uses mode 2.
    if (nvram_matchi("3gnetmodetoggle", 1)) {
      nvram_set("3gnetmodetoggle", "0");
      mode = 2;
    } else {
      nvram_set("3gnetmodetoggle", "1");
      mode = 0;
    }
  }
  // Modes 6 and 0 are reached in steps: mode 4 is set first, the cgatt script runs, and only then
  // is the wanted mode set. A 5 that was resolved to 0 above takes this path too.
  if (mode == 6 || mode == 0) {
    netmode(ctrl, variant, 4);
    run_argv({"comgt", "-d", ctrl, "-s", script("cgatt.comgt")}, nullptr, 0, nullptr, false);
  }
  netmode(ctrl, variant, mode);
}

void hangup(const std::string& ctrl) {
  run_argv({"comgt", "-d", ctrl, "-s", script("hangup-dip.comgt")}, nullptr, 0, nullptr, false);
}

// The order matters: any old session is hung up, credentials and profile are set, the modem dials,
// the driver is reloaded, and only then does DHCP start on "wwan0". The COMGTPROF number 3 must be
// the same here and in the APN step of start_serial_modem.
void start_direct_ip(int status, const std::string& ctrl, const SimSettings& s) {
  hangup(ctrl);
  if (!s.user.empty() && !s.password.empty()) {
    auto user = at_text(s.user, "ppp_username");
    auto password = at_text(s.password, "ppp_passwd");
    // If either value is refused, the authentication step is left out but dialling goes on.
    if (user && password)
      comgt(ctrl, script(s.user == "chap" ? "dip-auth-chap.comgt" : "dip-auth.comgt"),
            {"COMGTPASSWORD=" + *password, "COMGTUSERNAME=" + *user, "COMGTPROF=3"});
  }
  comgt(ctrl, script("dip-prof.comgt"), {"COMGTPROF=3"});
  run_argv({"comgt", "-d", ctrl, "-s", script("dial-dip.comgt")}, ">/tmp/comgt-dial.out", 0, nullptr, false);
  rmmod("sierra_net");
  insmod("sierra_net");
  start_dhcpc("wwan0");
  // The redial daemon is started at boot status only, so a redial does not start another one.
  if (status == WAN_BOOT) start_redial();
}

// Each failed step returns before pppd is started, so pppd does not run on options or secrets that
// were not written.
void start_serial_ppp(int status, const SimSettings& s) {
  const std::string tty = modem_device("3gdata");
  if (tty.empty()) {
    nrv_loginfo("wan", "no data tty of the modem, PPP not started");
    return;
  }
  if (!s.user.empty() && !s.password.empty() && write_ppp_secrets({s.user, s.password}) < 0) {
    nrv_loginfo("wan", "PPP secrets not written, PPP not started");
    return;
  }
  auto options = serial_ppp_options(s, tty);
  // The options hold the password, hence mode 0600.
  if (!options || write_file("/tmp/ppp/options.pppoe", *options, 0600) < 0) {
    nrv_loginfo("wan", "/tmp/ppp/options.pppoe not written, PPP not started");
    return;
  }
  start_pppmodules();
  log_eval_va("pppd", "file", rooted("/tmp/ppp/options.pppoe"));
  wan_ppp_started(status, "start_3g");
}

}  // namespace

// Builds the text only; the caller writes it. `tty` must already have passed modem_device, because
// it is placed unquoted in the shell command of the connect line.
std::optional<std::string> serial_ppp_options(const SimSettings& s, std::string_view tty) {
  auto user = ppp_quoted(s.user, '\'');
  auto password = ppp_quoted(s.password, '\'');
  // A user or password that cannot be quoted for a pppd options file stops the whole text, not
  // just its own line.
  if (!user || !password) return std::nullopt;
  std::string t;
  if (!s.user.empty() && !s.password.empty())
    t += "chap-secrets " + rooted("/tmp/ppp/chap-secrets") + "\npap-secrets " + rooted("/tmp/ppp/pap-secrets") + "\n";
  // "noipdefault" leaves the local address to the peer, and "noauth" means that the peer need not
  // authenticate itself to the router.
  t += "defaultroute\nusepeerdns\nnoipdefault\nnoauth\nipcp-max-failure 30\n";
  if (nvram_matchi("mtu_enable", 1))
    if (auto m = parse_number(nvram_safe_get("wan_mtu"), 1, 65535))
      t += "mtu " + std::to_string(*m) + "\nmru " + std::to_string(*m) + "\n";
  t += "crtscts\n460800\n";
  // pppd runs the connect line through a shell: the dial string comes from
  // a fixed table, the tty is a checked device path.
  t += "connect \"COMGTDIAL='" + dial_string(s.dial) + "' " + rooted("/usr/sbin/comgt") + " -s -d " +
       std::string(tty) + " " + script("dial.comgt") + " >" + rooted("/tmp/comgt.out") + " 2>&1\"\n";
  if (!s.user.empty()) t += "user " + *user + "\n";
  if (!s.password.empty()) t += "password " + *password + "\n";
  t += std::string(tty) + "\n";
  return t;
}

// When "3gcontrol" is not a device path, as with "qmi", nothing is sent.
void sierra_direct_ip_hangup() {
  if (const std::string ctrl = modem_device("3gcontrol"); !ctrl.empty()) hangup(ctrl);
}

void start_serial_modem(int status, const SimSettings& s, const std::string& ctrl) {
  if (ctrl.empty()) {
    nrv_loginfo("wan", "no control tty of the modem, nothing started");
    return;
  }
  const bool direct_ip = nvram_match("3gdata", "sierradirectip");
  if (nvram_matchi("3gnmvariant", 1)) {
    nrv_sleep(3);
    // With roaming "1" the command sent is AT^SYSCONFIG=16,3,1,4; any other roaming value puts 0
    // in the third place.
    comgt(ctrl, script("atcommand.comgt"),
          {std::string("COMGTATC=AT^SYSCONFIG=16,3,") + (s.roaming == "1" ? "1" : "0") + ",4"});
  }
  // Dial index 2 is "ATDT#777" in dial_string, and no APN is sent for it. A refused APN skips this
  // step without stopping the start.
  if (!s.apn.empty() && s.dial != "2") {
    if (auto apn = at_text(s.apn, "wan_apn")) {
      if (direct_ip)
        comgt(ctrl, script("dip-apn.comgt"), {"COMGTAPN=" + *apn, "COMGTPROF=3"});
      else
        comgt(ctrl, "APN", {"COMGTAPN=" + *apn});
    }
  }
  if (std::string pin = modem_pin(s); !pin.empty()) comgt(ctrl, "PIN", {"COMGTPIN=" + pin});
  // The mode is set after the PIN and before either kind of session is started.
  set_network_mode(ctrl, s);
  if (direct_ip)
    start_direct_ip(status, ctrl, s);
  else
    start_serial_ppp(status, s);
}

}  // namespace nrv::wan
