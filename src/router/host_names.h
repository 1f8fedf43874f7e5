// The system's host and domain names as the settings give them.
#pragma once

// Sets the host name ("router_name", "norvane" when empty or not a host
// name) and, when "wan_domain" is a domain name, the domain name; a refused
// value is logged. 0, or -1 when one could not be set.
int set_host_domain_name();
