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

// supervise.cpp: the daemons of every radio checked (restarted when dead),
// restarted, or restarted when dead or never started; the virtual
// interfaces up (bridged or with their own address) or down.
int start_checkhostapd();
int start_restarthostapd();
int start_restarthostapd_ifneeded();
int start_vifs();
int stop_vifs();

// survey.cpp: "site_survey [ifname]", the scan written to "/tmp/site_survey".
int site_survey_main(int argc, char** argv);

// drivers.cpp: the drivers of the radios found on the PCI bus.
int start_wifi_drivers();

// mesh.cpp: "mesh_params", the 802.11s parameters of every mesh interface;
// "vhtcaps <ifname>", the VHT capabilities the access point file would use.
int mesh_params_main(int argc, char** argv);
int vhtcaps_main(int argc, char** argv);

// steering.cpp: the local message bus; the band-steering daemon with its
// configuration (nothing when no access point is steered).
int start_ubus();
int start_usteer();

// radio_switch.cpp: every radio, or radio 0, 1 or 2, off and on again.
int start_radio_on();
int start_radio_on_0();
int start_radio_on_1();
int start_radio_on_2();
int start_radio_off();
int start_radio_off_0();
int start_radio_off_1();
int start_radio_off_2();

// duallink.cpp: the routing tables and mark of two wireless uplinks.
int start_duallink();
