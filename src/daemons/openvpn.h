// What the OpenVPN server and client starts (src/vpn/) leave on the router,
// named once so that their stops remove exactly that.
#pragma once

#include <cstdint>

namespace nrv::openvpn {

// A key of the store written to a file of the instance directory.
struct KeyFile {
  const char* key;
  const char* file;
};

// The server instance, process "openvpnserver".
inline constexpr const char* kServerDir = "/tmp/openvpn";
inline constexpr KeyFile kServerKeys[] = {
    {"openvpn_dh", "dh.pem"},      {"openvpn_ca", "ca.crt"},          {"openvpn_crt", "cert.pem"},
    {"openvpn_crl", "ca.crl"},     {"openvpn_key", "key.pem"},        {"openvpn_tlsauth", "ta.key"},
    {"openvpn_pkcs12", "cert.p12"}, {"openvpn_static", "static.key"},
};
// The other files the server start writes there.
inline constexpr const char* kServerFiles[] = {"openvpn.conf",  "management.pw", "clcon.sh",     "cldiscon.sh",
                                               "route-up.sh",   "route-down.sh", "openvpn-auth", "quickAuth.sh",
                                               "ccd/DEFAULT"};
// Written by the server's route-up script; run by the firewall after a load.
inline constexpr const char* kServerFwScript = "/tmp/openvpnsrv_fw.sh";
// The server's devices.
inline constexpr const char* kServerTun = "tun2";
inline constexpr const char* kServerTap = "tap2";

// The client instance, process "openvpn".
inline constexpr const char* kClientDir = "/tmp/openvpncl";
inline constexpr KeyFile kClientKeys[] = {
    {"openvpncl_ca", "ca.crt"},       {"openvpncl_client", "client.crt"}, {"openvpncl_key", "client.key"},
    {"openvpncl_tlsauth", "ta.key"},  {"openvpncl_pkcs12", "cert.p12"},  {"openvpncl_static", "static.key"},
};
inline constexpr const char* kClientFiles[] = {"openvpn.conf",  "management.pw", "credentials",
                                               "route-up.sh",   "route-down.sh", "policy_ips"};
// Written by the client's route-up script: its firewall lines (run by the
// firewall after a load) and the deletions of its split-DNS rules.
inline constexpr const char* kClientFwScript = "/tmp/openvpncl_fw.sh";
inline constexpr const char* kClientUndo = "/tmp/OVPNDEL";
// The routing table of the client's policy routing.
inline constexpr uint32_t kPolicyTable = 10;

// The match of the server's DHCP block on its tap device in the ebtables
// nat table, after "PREROUTING -i tap2" and "POSTROUTING -o tap2".
inline constexpr const char* kDhcpBlock[] = {"-p", "IPv4", "--ip-proto", "udp", "--ip-dport", "67:68", "-j", "DROP"};

// Empties the policy table: its routes, and every rule that looks it up.
void clean_policy_table();

// The clean-ups of the stops: files always (they hold secrets, also when
// the daemon had died); rules, routes and the killswitch only when the
// daemon ran (`ran`) or its start's scripts are there (it died, and its
// route-down script is run first).
void server_cleanup(bool ran);
void client_cleanup(bool ran);

}  // namespace nrv::openvpn
