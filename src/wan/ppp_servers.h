// The files of the router's own PPP servers, the PPTP server "pptpd" and
// the PPPoE server "pppoe-server", as functions of the settings: the PPP
// daemon's options, the credentials, the RADIUS client's files and the
// per-session scripts. Every value is checked by its type; a file with a
// value that would not stay in its place is not made (none, logged by key).
// Paths inside the files are under the root prefix.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nrv::wan {

// PPTP server.
std::optional<std::string> pptpd_options_text();
std::optional<std::string> pptpd_conf_text();
// The session scripts "/tmp/pptpd/ip-up" and "ip-down". `bcast`: the LAN's
// broadcast address, where clients' wake-on-LAN packets go ("" leaves the
// redirect out).
std::string pptpd_script_text(bool up, const std::string& bcast);
// "radiusclient.conf" and "servers" of the RADIUS plug-in; none when
// "pptpd_radius" is off or the server or its secret is not set.
struct RadiusFiles {
  std::string conf;
  std::string servers;  // holds the shared secret
};
std::optional<RadiusFiles> pptpd_radius_files();

// PPPoE server.
std::optional<std::string> pppoe_server_options_text();
// One line "user * password address" for each enabled entry of
// "pppoeserver_chaps" (user:password:address:on); a bad entry is skipped.
std::string pppoe_server_chap_secrets();
std::optional<RadiusFiles> pppoe_server_radius_files();
std::string pppoe_server_script_text(bool up);
// The pppoe-server command line.
std::optional<std::vector<std::string>> pppoe_server_argv();

// True when the uplink itself runs over PPP (PPPoE, PPTP, L2TP, a serial
// modem): then the PPPoE server opens forwarding per session interface, as
// a rule for every "ppp+" would also accept what arrives from the uplink.
bool uplink_is_ppp();

}  // namespace nrv::wan
