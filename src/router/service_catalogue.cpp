/*
 * Holds constant tables of services, peer-to-peer protocols and risks, and finds entries by a
 * linear search on the name. The results refer to static storage, so they stay valid for the whole
 * run and callers must not free them. Each "p2p" entry of the catalogue also has a row in kP2p and
 * each "risk" entry one in kRisks, where its match option or number is found.
 */
#include "router/service_catalogue.h"

#include <strings.h>

namespace nrv {
namespace {

// Port services first, then the protocols found by inspection.
constexpr Filter kFilters[] = {
    {"ftp", 20, 21, 0},          {"ssh", 22, 22, 0},           {"telnet", 23, 23, 0},
    {"smtp", 25, 25, 0},         {"dns", 53, 53, 2},           {"http", 80, 80, 0},
    {"pop3", 110, 110, 0},       {"ntp", 123, 123, 1},         {"imap", 143, 143, 0},
    {"snmp", 161, 162, 1},       {"https", 443, 443, 0},       {"quic", 443, 443, 1},
    {"smb", 445, 445, 0},        {"submission", 587, 587, 0},  {"imaps", 993, 993, 0},
    {"pop3s", 995, 995, 0},      {"openvpn", 1194, 1194, 2},   {"pptp", 1723, 1723, 0},
    {"mysql", 3306, 3306, 0},    {"rdp", 3389, 3389, 2},       {"ipsec-nat", 4500, 4500, 1},
    {"sip", 5060, 5061, 2},      {"xmpp", 5222, 5223, 0},      {"vnc", 5900, 5900, 0},
    {"irc", 6667, 6667, 0},      {"bittorrent-ports", 6881, 6889, 2}, {"http-alt", 8080, 8080, 0},
    {"wireguard", 51820, 51820, 1},
    {"youtube", 0, 0, 4},        {"netflix", 0, 0, 4},         {"facebook", 0, 0, 4},
    {"skype", 0, 0, 4},          {"whatsapp", 0, 0, 4},        {"zoom", 0, 0, 4},
    {"steam", 0, 0, 4},          {"teams", 0, 0, 4},
    {"bittorrent", 0, 0, 5},     {"edonkey", 0, 0, 5},         {"gnutella", 0, 0, 5},
    {"tls-selfsigned", 0, 0, 6}, {"tls-obsolete", 0, 0, 6},
};

// Several names may share an option: "bearshare" and "gnutella" both give "gnu".
struct P2p {
  std::string_view name, option;
};
constexpr P2p kP2p[] = {
    {"applejuice", "apple"}, {"ares", "ares"},       {"bearshare", "gnu"}, {"bittorrent", "bit"},
    {"directconnect", "dc"}, {"edonkey", "edk"},     {"gnutella", "gnu"},  {"kazaa", "kazaa"},
    {"mute", "mute"},        {"soulseek", "soul"},   {"waste", "waste"},   {"winmx", "winmx"},
    {"xdcc", "xdcc"},
};

// Risk numbers as the ndpi library counts them.
constexpr Risk kRisks[] = {
    {"xss", "http", 1},
    {"sql-injection", "http", 2},
    {"rce-injection", "http", 3},
    {"binary-transfer", "http", 4},
    {"tls-selfsigned", "tls", 6},
    {"tls-obsolete", "tls", 7},
    {"tls-weak-cipher", "tls", 8},
    {"tls-expired", "tls", 9},
    {"tls-mismatch", "tls", 10},
    {"suspicious-user-agent", "http", 11},
    {"numeric-ip-host", "http", 12},
    {"suspicious-url", "http", 13},
    {"ssh-obsolete-client", "ssh", 18},
    {"ssh-obsolete-server", "ssh", 19},
    {"smb-insecure", "smb", 20},
};

}  // namespace

// The last number of an entry picks its protocol word: "dns" has 2, "both", and "youtube" has 4,
// "dpi", with no ports.
std::span<const Filter> get_filters_list() { return kFilters; }

// Names must match exactly, including case: "ftp" is found and "FTP" gives null.
const Filter* find_filter(std::string_view name) {
  for (const auto& f : kFilters)
    if (f.name == name) return &f;
  return nullptr;
}

std::optional<std::string_view> p2p_option(std::string_view name) {
  // The sizes are compared first because the views need not end in NUL and strncasecmp looks only
  // at the given length; without that test "bit" would match "bittorrent".
  for (const auto& p : kP2p)
    if (p.name.size() == name.size() && strncasecmp(p.name.data(), name.data(), name.size()) == 0) return p.option;
  return std::nullopt;
}

// "tls-expired" gives protocol "tls" and number 9; an unknown name gives null, so callers must
// test the result.
const Risk* find_risk(std::string_view name) {
  for (const auto& r : kRisks)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace nrv
