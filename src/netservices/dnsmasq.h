// The DNS forwarder and DHCP server (dnsmasq): row functions.
#pragma once

// Writes "/tmp/dnsmasq.conf" from the settings and starts dnsmasq (and the
// DNSCrypt proxy in front of it when "dns_crypt" is 1).
int start_dnsmasq();
// stop_dnsmasq is in daemons/stops.h.
int restart_dnsmasq();
int restart_dns_main(int argc, char** argv);
// Stops dnsmasq and leaves the router's own resolver file empty.
int start_dns_clear_resolv();
