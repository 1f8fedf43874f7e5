// Row functions of the LAN side: the LAN bridge, the switch VLANs, extra
// bridges and their ports, VLAN tagging, bonding and the client-bridge relay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// lan.cpp: the LAN bridge br0, its ports, MAC and address.
int start_lan();
int stop_lan();
int attach_lan_port(std::string_view port);

// hosts.cpp: the host table "/tmp/hosts", written whole by
// write_lan_hosts: localhost, the router's own name, then `extra` qualified
// with the LAN domain; every host listed once. add_host_entry adds one line.
struct HostEntry {
  std::string name, address;
};
int write_lan_hosts(const std::vector<HostEntry>& extra = {});
int add_host_entry(std::string_view name, std::string_view address, int qualify);

// switch_vlans.cpp: the managed switch under "/proc/switch".
int start_setup_vlans();
int start_config_vlan();
const char* switch_device();

// bridges.cpp: "bridges" and "bridgesif".
int set_bridge_stp(std::string_view bridge, std::string_view mode);
int start_bridging();
int stop_bridging();
int start_bridgesif();
int stop_bridgesif();

// vlantagging.cpp: "vlan_tags".
int configure_vlan_address(std::string_view name);
int start_vlantagging();
int stop_vlantagging();

// bonding.cpp: "bondings".
int start_bonding();
int stop_bonding();

// stabridge.cpp: the relay of a wireless client bridge (its stop is
// stop_stabridge in daemons/stops.h).
int start_stabridge();
