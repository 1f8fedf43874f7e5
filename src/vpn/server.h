// The OpenVPN server's generated files, as text from the settings.
#pragma once

#include <string>

namespace nrv::vpn {

// A static key is chosen ("openvpn_tls_btn" 2) and set: point to point, no TLS.
bool server_static_key();
// User names and passwords are checked ("openvpn_enuserpass" 1 and
// "openvpn_userpassnum" not 0; never with a static key).
bool server_user_auth();

// "openvpn.conf"; -1 (logged) when a setting the file cannot do without
// (device type, protocol, port, the VPN's addresses) is not valid.
int server_config(std::string& conf);
// "openvpn-auth": one line "<user> <password>" for each of the first
// "openvpn_userpassnum" pairs "<user>=<password>" of "openvpn_userpass"; a
// pair that is not one is skipped (logged by position, never by content).
std::string server_auth_file();
// "quickAuth.sh": the check OpenVPN runs with "username" and "password" in
// its environment; 0 when the pair is one of the file's lines, compared as
// plain strings.
std::string server_auth_script();
// "route-up.sh" and "route-down.sh".
std::string server_route_up();
std::string server_route_down();

}  // namespace nrv::vpn
