// The host table "/tmp/hosts" belongs to the LAN bring-up; the DNS server adds
// its static leases to it. These are the LAN's two calls.
#pragma once

// Rewrites "/tmp/hosts" with localhost and the router's own name.
void write_lan_hosts();
// Appends "<address>\t<name>" (qualified with "lan_domain" when `qualify` is
// odd) unless the name is in the table already.
void add_host_entry(const char* name, const char* address, int qualify);
