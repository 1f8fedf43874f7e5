// One parser per type of value that arrives from a setting, a DHCP or PPP
// server or a device name. Callers parse a value into its type and print it
// back from the parsed form; what does not parse is skipped with a log line
// naming the key.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nrv {

// 1-15 characters, none of them '/', ':', a blank or a control character,
// not starting with '-' (a command would read it as an option), not "." or "..".
bool valid_ifname(std::string_view name);

using Mac = std::array<uint8_t, 6>;
// Six hex pairs separated by ':' (or '-'), either case.
std::optional<Mac> parse_mac(std::string_view text);
std::string mac_text(const Mac& mac);  // "AA:BB:CC:DD:EE:FF"
// A MAC one interface can own: not a group (multicast or broadcast) address,
// not all zeros (an erased EEPROM reads all 0xFF).
bool unicast_mac(const Mac& mac);

// A strict dotted quad: four decimal numbers 0-255, no leading blanks.
std::optional<in_addr> parse_ipv4(std::string_view text);
std::string ipv4_text(in_addr a);
// An IPv6 address as inet_pton(AF_INET6) takes it (no scope, no prefix).
std::optional<in6_addr> parse_ipv6(std::string_view text);
std::string ipv6_text(const in6_addr& a);
// An IPv4 or IPv6 address, printed back in its canonical form; "" when neither.
std::string canonical_ip(std::string_view text);

// Prefix length of a contiguous netmask, -1 when the mask has holes.
int mask_to_prefix(in_addr mask);
in_addr prefix_to_mask(int prefix);
std::optional<int> parse_netmask(std::string_view text);  // dotted mask -> prefix
in_addr broadcast_of(in_addr addr, int prefix);
in_addr network_of(in_addr addr, int prefix);

struct Cidr {
  in_addr addr;
  int prefix;
};
// "a.b.c.d/n" or "a.b.c.d/m.m.m.m"; a bare address with `bare_prefix` >= 0.
std::optional<Cidr> parse_cidr(std::string_view text, int bare_prefix = -1);
std::string cidr_text(const Cidr& c);

// A whole decimal number within [lo, hi] (leading zeros allowed: "010" is 10).
std::optional<long long> parse_number(std::string_view text, long long lo, long long hi);
std::optional<int> parse_port(std::string_view text);  // 1-65535
struct PortRange {
  int lo;
  int hi;
};
// "p", "lo:hi" or "lo-hi" with lo <= hi.
std::optional<PortRange> parse_port_range(std::string_view text);

// Hexadecimal digits with an optional "0x", at most `hi` ("1f", "0x1F").
std::optional<unsigned long long> parse_hex(std::string_view text, unsigned long long hi);
// A 32-bit number, decimal or "0x"-prefixed hexadecimal.
std::optional<uint32_t> parse_u32(std::string_view text);
// A routing table: "main", "local", "default" or a number 1-4294967295.
std::optional<uint32_t> parse_route_table(std::string_view text);
// A route scope: "global"/"universe", "site", "link", "host", "nowhere" or 0-255.
std::optional<uint8_t> parse_route_scope(std::string_view text);

// A host name: labels of letters, digits and '-' (not at either end),
// separated by dots, at most 253 characters; `allow_underscore` for names
// seen in the wild on LANs.
bool valid_hostname(std::string_view name, bool allow_underscore = false);
// A domain name: as a host name.
bool valid_domain(std::string_view name);
// Free text for a generated file: no control characters (CR and LF among
// them) and none of the characters in `forbidden` (the file's quotes).
bool safe_text(std::string_view text, std::string_view forbidden = "");
// An interface name that can also stand as one item of dnsmasq's option
// lists: valid_ifname(), none of ',' '#' '=', no quote or backslash, no '*'
// (a wildcard in "interface="), and not only hexadecimal digits and dots
// ("42", "cafe", "a.b"), which dnsmasq reads as an address or a number.
bool valid_ifname_item(std::string_view name);
// A word of letters, digits and the characters in `extra`.
bool valid_word(std::string_view text, std::string_view extra = "_-");
// A mount point below "/" taken from a setting ("mnt", "mnt/usb1"): path
// components of letters, digits, '.', '_' and '-', under 128 characters; no
// "." or ".." component, no empty one, no blank, no shell character.
bool valid_mount_point(std::string_view rel);
// True when a path is safe to build from a setting: no "..", no empty
// component, no control characters.
bool safe_relative_path(std::string_view rel);

}  // namespace nrv
