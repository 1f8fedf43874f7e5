// Row functions of the OpenVPN server and client. Their stops are in the
// daemon stop table (daemons/stops.h), their files named in daemons/openvpn.h.
#pragma once

// The server instance; the WAN and boot variants start it only when
// "openvpn_onwan" is "1" (with the uplink) or "0" (at boot).
int start_openvpnserver();
int start_openvpnserverwan();
int start_openvpnserversys();
// The client.
int start_openvpn();
