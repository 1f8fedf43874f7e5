// The system's host and domain names as the settings give them.
#pragma once

// Sets the host name ("router_name", "norvane" when empty) and, when
// "wan_domain" is set, the domain name. 0, or -1 when one could not be set.
int set_host_domain_name();
