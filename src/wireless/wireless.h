// Row functions of the wireless subsystem, and the radio set-up and teardown
// the LAN side calls.
#pragma once

// configure.cpp: every radio, from the highest index down, after a full
// teardown; nothing when the board has no radios.
void configure_wifi();
int start_configurewifi();
// The same as a service: "wlconf" configures the radios.
int start_wlconf();
// hostapdwan.cpp: the access point of the radio that is the uplink station
// (re)started alone; -1 when no radio is, or it has no access point.
int start_hostapdwan();

// teardown.cpp: the wireless daemons stopped, every radio's interfaces
// removed (or taken down) and its marker and daemon files gone.
void deconfigure_wifi();
int start_deconfigurewifi();

// sta_legacy.cpp: "supplicant <ifname> [ssid]", the supplicant of a radio
// not driven by mac80211.
int supplicant_main(int argc, char** argv);
