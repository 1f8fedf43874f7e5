// QMI modems, driven with "uqmi" on "/dev/cdc-wdm0": the data session by a
// generated connect script, the address by DHCP on "wwan0", and the status
// row check_qmi.
#include <cstdio>
#include <string>

#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/modem.h"
#include "wan/wan.h"

namespace nrv::wan {
namespace {

constexpr const char* kDevice = "/dev/cdc-wdm0";
constexpr const char* kClientId = "/tmp/qmi-clientid";
constexpr const char* kStatus = "/tmp/qmistatus";
constexpr const char* kScript = "/tmp/qmi-connect.sh";
constexpr const char* kScriptOut = "/tmp/qmi-connect.out";

std::string device() { return rooted(kDevice); }
// A path as one shell word (quoted only when it must be).
std::string path_word(const char* path) { return command_line({rooted(path)}); }

// The number in the first line of `text`, when there is one.
std::optional<long long> first_number(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  chomp(line);
  return parse_number(line, 0, 0xffffffffLL);
}

std::optional<long long> stored_client_id() {
  auto text = read_file(kClientId);
  return text ? first_number(*text) : std::nullopt;
}

// The output lines of "--get-data-status" that report a connected session
// (uqmi prints the state as a JSON string: "connected").
int connected_lines(std::string_view out) {
  int n = 0;
  for (std::string_view rest = out; !rest.empty();) {
    size_t end = rest.find('\n');
    if (starts_with(rest.substr(0, end), "\"connected")) ++n;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return n;
}

// The packet data handle "--start-network" printed (the last line of the
// script's output that is a number), kept for the session's stop; none
// when no session started (an earlier session's handle is not kept).
void store_data_handle() {
  std::optional<long long> handle;
  const std::string out = read_file(kScriptOut).value_or("");
  for (std::string_view rest = out; !rest.empty();) {
    size_t end = rest.find('\n');
    if (auto n = first_number(rest.substr(0, end))) handle = n;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  nvram_set("3g_pdh", handle ? std::to_string(*handle) : "");
}

}  // namespace

std::string qmi_connect_script(const SimSettings& s) {
  const std::string dev = path_word(kDevice), id_file = path_word(kClientId);
  const std::string session = "uqmi -d " + dev + " --set-client-id wds,${CLIENTID}";
  std::string t =
      "#!/bin/sh\nREG=0\nCOUNT=2\nwhile [ $REG = 0 ]\ndo\nif [ $COUNT = 0 ]\nthen\n exit\nfi\n"
      "CLIENTID=`cat " + id_file + "`\n";
  // A whole word: "not_registered" is not registered.
  t += "REG=`" + session + " --keep-client-id wds --get-serving-system|grep -w registered|wc -l`\n";
  t += "if [ $REG = 0 ]\nthen\necho \"not yet registered to the network (${COUNT})\" | logger -t wan_dial\nfi\n"
       "COUNT=$(($COUNT - 1))\nsleep 5\ndone\n";
  t += session + " --start-network --apn " + sh_quote(s.apn) + " --auth-type both";
  if (!s.user.empty() && !s.password.empty())
    t += " --username " + sh_quote(s.user) + " --password " + sh_quote(s.password);
  t += " --keep-client-id wds\n";
  t += session + " --keep-client-id wds --get-data-status | grep '^\"connected' | wc -l >" + path_word(kStatus) + "\n";
  t += "(echo QMISTATUS ; cat " + path_word(kStatus) + ") | logger\n";
  return t;
}

void start_qmi_modem(int status, const SimSettings& s, bool raw_ip) {
  const std::string dev = device();
  if (auto id = stored_client_id())
    eval_va("uqmi", "-d", dev, "--set-client-id", "wds," + std::to_string(*id), "--release-client-id", "wds");
  eval_va("/usr/sbin/uqmi", "-d", dev, "--set-network-roaming", s.roaming == "1" ? "any" : "off");
  if (const char* modes = qmi_network_modes(s.conmode)) eval_va("uqmi", "-d", dev, "--set-network-modes", modes);
  if (std::string pin = modem_pin(s); !pin.empty())
    run_argv({"/usr/sbin/uqmi", "-d", dev, "--verify-pin1", pin}, ">/tmp/qmiping.log", 0, nullptr, false);

  std::string out;
  run_capture({"/usr/sbin/uqmi", "-d", dev, "--get-client-id", "wds"}, out);
  if (auto id = first_number(out)) {
    write_file(kClientId, std::to_string(*id) + "\n");
  } else {
    remove_file(kClientId);
    nrv_loginfo("wan", "the modem gave no QMI client id");
  }

  if (write_file(kScript, qmi_connect_script(s), 0700) < 0) {
    nrv_loginfo("wan", "%s: cannot write, no data session", kScript);
  } else {
    if (raw_ip) writeproc("/sys/class/net/wwan0/qmi/raw_ip", "Y");
    run_argv({kScript}, ">/tmp/qmi-connect.out", 0, nullptr, false);
    store_data_handle();
  }
  ifconfig("wwan0", IFUP, nullptr, nullptr);
  start_dhcpc("wwan0");
  if (status == WAN_BOOT) start_redial();
}

void stop_qmi_session() {
  const std::string handle = nvram_safe_get("3g_pdh");
  if (handle.empty())
    nrv_loginfo("udhcpc", "no QMI data session to stop");
  else if (parse_number(handle, 0, 0xffffffffLL))
    eval_va("/usr/sbin/uqmi", "-s", "-d", device(), "--stop-network", handle);
  else
    nrv_loginfo("udhcpc", "3g_pdh refused: not a valid value");
  write_file(kStatus, "0\n");
}

}  // namespace nrv::wan

int start_check_qmi() {
  using namespace nrv::wan;
  auto id = stored_client_id();
  if (!id) {
    nrv::write_file(kStatus, "0\n");
    return 0;
  }
  const std::string dev = device(), client = "wds," + std::to_string(*id);
  std::string out;
  nrv::run_capture({"uqmi", "-d", dev, "--set-client-id", client, "--keep-client-id", "wds", "--get-data-status"}, out);
  nrv::write_file(kStatus, std::to_string(connected_lines(out)) + "\n");

  int rc = nrv::run_capture(
      {"uqmi", "-d", dev, "--set-client-id", client, "--keep-client-id", "wds", "--get-signal-info"}, out);
  if (rc == -1) {
    std::fputs("Could not open pipe for output.\n", stderr);
    return 0;
  }
  if (rc == -2) std::fputs(" Error: Failed to close command stream \n", stderr);
  const SignalReport r = parse_signal_report(out);
  if (auto text = signal_text(r)) nvram_set("wan_3g_signal", *text);
  if (r.type) nvram_set("wan_3g_mode", *r.type);
  return 0;
}
