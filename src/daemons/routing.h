// Row functions of the routing and relay daemons: the multicast proxy, the
// mesh routing daemon, the routing-protocol suite and the DHCP forwarder.
#pragma once

int start_igmprt();
int start_olsrd();
int start_zebra();
int start_quagga_writememory();
int start_dhcpfwd();
