// Mobile broadband: the modem's settings, the files and commands of the
// three kinds of modem (QMI, Sierra direct IP, serial PPP) and the status
// report of a QMI modem.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv::wan {

// The settings of the SIM in use: the keys carry no suffix when
// "wan_select" is empty or 1, else "_<wan_select>" ("wan_apn_2").
struct SimSettings {
  std::string roaming;   // "wan_roaming": "1" roams
  std::string conmode;   // "wan_conmode": the network mode
  std::string pin;       // "wan_pin"
  std::string apn;       // "wan_apn"
  std::string dial;      // "wan_dial": index of the dial string
  std::string user;      // "ppp_username"
  std::string password;  // "ppp_passwd"
};
std::string sim_key(std::string_view base);
SimSettings sim_settings();

// Checked values for the modem's commands, each "" (logged by key) when
// refused: a PIN of 4 to 8 digits; an APN, user or password for an AT
// command (printable, no double quote, which would end the AT string).
std::string modem_pin(const SimSettings& s);
std::optional<std::string> at_text(const std::string& value, const char* key);

// A tty or other device of the modem from a setting: "/dev/..." without
// "..", blanks or shell characters; "" (logged by key) otherwise.
std::string modem_device(const char* key);

// The dial string of a serial modem by "wan_dial".
std::string dial_string(std::string_view dial);
// The QMI network modes of "wan_conmode" ("lte", "gsm,umts"...); null for a
// mode the table does not hold.
const char* qmi_network_modes(std::string_view conmode);

// "/tmp/qmi-connect.sh": waits for the network registration (twice, 5 s
// apart), starts the data session with the APN (and the user and password
// when both are set), then records the data status in "/tmp/qmistatus".
// Values are shell-quoted; paths are under the root prefix.
std::string qmi_connect_script(const SimSettings& s);

// "/tmp/ppp/options.pppoe" for PPP on the serial modem's data tty `tty`;
// none (logged) when a value cannot be written into it.
std::optional<std::string> serial_ppp_options(const SimSettings& s, std::string_view tty);

// What "uqmi --get-signal-info" reports (a JSON object): its "rssi",
// "rsrq" and "type" as text (booleans and integers in decimal, doubles with
// six decimals, strings as they are; other kinds count as absent).
struct SignalReport {
  std::optional<std::string> rssi, rsrq, type;
};
SignalReport parse_signal_report(std::string_view json);
// "wan_3g_signal" for a report: "RSSI: x / RSRQ: y", "RSSI: x", or none.
std::optional<std::string> signal_text(const SignalReport& r);

// The modem procedures by kind (start status WAN_BOOT or WAN_REDIAL).
void start_qmi_modem(int status, const SimSettings& s, bool raw_ip);
void start_serial_modem(int status, const SimSettings& s, const std::string& ctrl);

// The ends of a data session, run by the uplink's and the DHCP client's
// stops: a Sierra direct-IP modem hangs up through its control tty
// ("3gcontrol", checked as at the start); a QMI session stops by the packet
// data handle its start kept ("3g_pdh"), and "/tmp/qmistatus" says 0.
void sierra_direct_ip_hangup();
void stop_qmi_session();

}  // namespace nrv::wan
