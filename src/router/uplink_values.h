// Values the uplink's DHCP or PPP server hands over. They arrive from the
// network, so each is parsed into its type before it is stored or written:
// addresses as addresses, names as domain names. What does not parse is left
// out, never passed on as text.
#pragma once

#include <string>
#include <string_view>

namespace nrv {

// An IPv4 address in canonical text; "" when `text` (blanks and line breaks
// around it aside) is not one.
std::string uplink_address(std::string_view text);
// The IPv4 addresses of a blank-separated list in canonical text, each once,
// joined by one blank. `dropped` counts the words that were no address.
std::string uplink_addresses(std::string_view text, int* dropped = nullptr);
// The gateway: the first address of the list ("router" may name several).
std::string uplink_gateway(std::string_view text);
// The first word of the list that is a valid domain name; "" when none.
std::string uplink_domain(std::string_view text);

// The IPv6 addresses of a blank-separated list in canonical text, each once,
// joined by one blank (DHCPv6 servers and options).
std::string uplink_ipv6_addresses(std::string_view text);
// The words of the list that are valid domain names, each once, joined by
// one blank; a DHCPv6 client writes names with their root dot
// ("isp.example."), which is dropped.
std::string uplink_domains(std::string_view text);

}  // namespace nrv
