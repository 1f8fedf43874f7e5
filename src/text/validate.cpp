/*
 * Checks and converts the text forms of addresses, masks, ports, numbers, names and paths. A
 * parser returns a value only when the whole text fits, otherwise an empty optional, and the
 * printing functions write a value back in one fixed form. Larger forms are built from smaller
 * ones: a CIDR goes through the IPv4, netmask and number parsers, and a mount point through the
 * path and word checks. Nothing is kept between calls. IPv4 addresses are held in network byte
 * order and turned to host order only for arithmetic.
 */
#include "text/validate.h"

#include <arpa/inet.h>

#include <cctype>
#include <limits>
#include <cstdio>

#include "text/text.h"

namespace nrv {
namespace {

// Gives 0-15, or -1 for any other character. Callers must test the sign before merging digits,
// because -1 has every bit set.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool valid_ifname(std::string_view name) {
  // "." and ".." are no names the kernel gives, and would climb out of a path.
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  // A leading '-' would read as an option to the commands the name is passed to.
  if (name[0] == '-') return false;
  // Read as unsigned, bytes from 0x80 up are not negative, so they pass the `<= ' '` test.
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f || c == '/' || c == ':') return false;
  return true;
}

std::optional<Mac> parse_mac(std::string_view text) {
  // Six pairs and five separators make 17 characters, which keeps every fixed index below in
  // bounds.
  if (text.size() != 17) return std::nullopt;
  Mac mac{};
  // The first separator fixes the one required throughout, so "AA:BB-CC..." is refused.
  char sep = text[2];
  if (sep != ':' && sep != '-') return std::nullopt;
  for (int i = 0; i < 6; ++i) {
    int hi = hex_digit(text[i * 3]);
    int lo = hex_digit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (i < 5 && text[i * 3 + 2] != sep) return std::nullopt;
    mac[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return mac;
}

std::string mac_text(const Mac& m) {
  // Twelve digits, five colons and the terminator.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

bool unicast_mac(const Mac& m) {
  // The lowest bit of the first octet marks a group address, so FF:FF:FF:FF:FF:FF fails here; the
  // OR is zero only when all six octets are.
  return (m[0] & 1) == 0 && (m[0] | m[1] | m[2] | m[3] | m[4] | m[5]) != 0;
}

std::optional<in_addr> parse_ipv4(std::string_view text) {
  // inet_pton is strict (no leading zeros' octal, no short forms) but needs a
  // terminated string of sane length.
  if (text.empty() || text.size() > 15) return std::nullopt;
  char buf[16];
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  in_addr a;
  if (inet_pton(AF_INET, buf, &a) != 1) return std::nullopt;
  return a;
}

// Written by hand: the firewall prints one or two addresses per rule, and
// inet_ntop costs several times as much.
std::string ipv4_text(in_addr a) {
  // In host order, a shift by 24 yields the first octet.
  uint32_t v = ntohl(a.s_addr);
  char buf[INET_ADDRSTRLEN];
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned octet = (v >> shift) & 0xff;
    if (octet >= 100) *p++ = static_cast<char>('0' + octet / 100);
    // The test is on the whole octet, not on its tens digit, so 105 keeps its middle zero.
    if (octet >= 10) *p++ = static_cast<char>('0' + octet / 10 % 10);
    *p++ = static_cast<char>('0' + octet % 10);
    if (shift) *p++ = '.';
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

std::optional<in6_addr> parse_ipv6(std::string_view text) {
  // INET6_ADDRSTRLEN counts the terminator, so a text of that length would not fit.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  in6_addr a;
  if (inet_pton(AF_INET6, buf, &a) != 1) return std::nullopt;
  return a;
}

std::string ipv6_text(const in6_addr& a) {
  char buf[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &a, buf, sizeof buf) ? buf : "";
}

std::string canonical_ip(std::string_view text) {
  // Different spellings of one address come out the same: "2001:DB8:0:0:0:0:0:1" gives
  // "2001:db8::1".
  if (auto a = parse_ipv4(text)) return ipv4_text(*a);
  if (auto a6 = parse_ipv6(text)) return ipv6_text(*a6);
  return {};
}

int mask_to_prefix(in_addr mask) {
  uint32_t m = ntohl(mask.s_addr);
  int prefix = __builtin_popcount(m);
  uint32_t want = prefix ? ~uint32_t{0} << (32 - prefix) : 0;
  return m == want ? prefix : -1;
}

in_addr prefix_to_mask(int prefix) {
  in_addr a;
  // Out-of-range prefixes are clamped to 0 or 32, which also keeps the shift count between 1 and
  // 31.
  a.s_addr = htonl(prefix <= 0 ? 0 : prefix >= 32 ? ~uint32_t{0} : ~uint32_t{0} << (32 - prefix));
  return a;
}

std::optional<int> parse_netmask(std::string_view text) {
  auto a = parse_ipv4(text);
  if (!a) return std::nullopt;
  int p = mask_to_prefix(*a);
  if (p < 0) return std::nullopt;
  return p;
}

in_addr network_of(in_addr addr, int prefix) {
  in_addr out;
  out.s_addr = addr.s_addr & prefix_to_mask(prefix).s_addr;
  return out;
}

in_addr broadcast_of(in_addr addr, int prefix) {
  in_addr out;
  out.s_addr = addr.s_addr | ~prefix_to_mask(prefix).s_addr;
  return out;
}

// Host bits of the address are kept; network_of() clears them. `bare_prefix` is stored as given,
// without a check against 32.
std::optional<Cidr> parse_cidr(std::string_view text, int bare_prefix) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    if (bare_prefix < 0) return std::nullopt;
    auto a = parse_ipv4(text);
    if (!a) return std::nullopt;
    return Cidr{*a, bare_prefix};
  }
  auto a = parse_ipv4(text.substr(0, slash));
  if (!a) return std::nullopt;
  std::string_view rest = text.substr(slash + 1);
  std::optional<int> prefix;
  if (rest.find('.') != std::string_view::npos) {
    prefix = parse_netmask(rest);
  } else if (auto n = parse_number(rest, 0, 32)) {
    prefix = static_cast<int>(*n);
  }
  if (!prefix) return std::nullopt;
  return Cidr{*a, *prefix};
}

std::string cidr_text(const Cidr& c) { return ipv4_text(c.addr) + "/" + std::to_string(c.prefix); }

std::optional<long long> parse_number(std::string_view text, long long lo, long long hi) {
  // Up to 19 digits fit an unsigned long long without overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  unsigned long long u = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    u = u * 10 + static_cast<unsigned>(c - '0');
  }
  // Nineteen digits can still exceed the signed maximum, so this must come before the cast.
  if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  long long v = static_cast<long long>(u);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<int> parse_port(std::string_view text) {
  auto n = parse_number(text, 1, 65535);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<PortRange> parse_port_range(std::string_view text) {
  // Cuts at the first separator only: "1-2-3" leaves "2-3" as the upper port, which parse_port()
  // refuses, as it does the empty half of "80:".
  auto sep = text.find_first_of(":-");
  if (sep == std::string_view::npos) {
    auto p = parse_port(text);
    if (!p) return std::nullopt;
    return PortRange{*p, *p};
  }
  auto lo = parse_port(text.substr(0, sep));
  auto hi = parse_port(text.substr(sep + 1));
  if (!lo || !hi || *lo > *hi) return std::nullopt;
  return PortRange{*lo, *hi};
}

std::optional<unsigned long long> parse_hex(std::string_view text, unsigned long long hi) {
  // A bare "0x" keeps its prefix and then fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Sixteen digits fill 64 bits exactly, so the shifts below lose nothing.
  if (text.empty() || text.size() > 16) return std::nullopt;
  unsigned long long v = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
  }
  if (v > hi) return std::nullopt;
  return v;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  // Without the prefix the text is decimal: "10" is 10, "0x10" is 16, and "ff" is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    auto v = parse_hex(text, 0xffffffffULL);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
  }
  auto v = parse_number(text, 0, 0xffffffffLL);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<uint32_t> parse_route_table(std::string_view text) {
  // These are the numbers Linux reserves for its named tables. Table 0 is refused below.
  if (text == "main") return 254;
  if (text == "local") return 255;
  if (text == "default") return 253;
  auto v = parse_number(text, 1, 0xffffffffLL);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<uint8_t> parse_route_scope(std::string_view text) {
  if (text == "global" || text == "universe") return 0;
  if (text == "site") return 200;
  if (text == "link") return 253;
  if (text == "host") return 254;
  if (text == "nowhere") return 255;
  auto v = parse_number(text, 0, 255);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

bool valid_hostname(std::string_view name, bool allow_underscore) {
  if (name.empty() || name.size() > 253) return false;
  // Empty fields are kept by the split, so "a..b", ".lan" and "lan." all fail on an empty label.
  for (auto label : split_fields(name, ".")) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-' && !(allow_underscore && c == '_')) return false;
  }
  return true;
}

bool valid_domain(std::string_view name) { return valid_hostname(name); }

bool safe_text(std::string_view text, std::string_view forbidden) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
    // Bytes from 0x80 up pass unless listed, so UTF-8 text is accepted.
    if (forbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

bool valid_ifname_item(std::string_view name) {
  if (!valid_ifname(name) || name.find_first_of(",#=\"'\\*") != std::string_view::npos) return false;
  // One character that is neither a hex digit nor a dot is enough: "br0" passes at 'r', while
  // "cafe" runs out of the loop and fails.
  for (unsigned char c : name)
    if (!std::isxdigit(c) && c != '.') return true;
  return false;
}

bool valid_word(std::string_view text, std::string_view extra) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isalnum(c) && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  return true;
}

bool safe_relative_path(std::string_view rel) {
  if (rel.empty()) return false;
  for (unsigned char c : rel)
    if (c < 0x20 || c == 0x7f) return false;
  // A leading, trailing or doubled slash yields an empty part, so absolute paths are refused too.
  for (auto part : split_fields(rel, "/"))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

bool valid_mount_point(std::string_view rel) {
  // valid_word() sees '/' as just another allowed character; the component rules come from
  // safe_relative_path().
  return rel.size() < 128 && safe_relative_path(rel) && valid_word(rel, "._-/");
}

}  // namespace nrv
