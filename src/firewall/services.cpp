#include "firewall/services.h"

#include "firewall/rules.h"
#include "store/nvram.h"
#include "text/text.h"

namespace nrv::fw {
namespace {

constexpr std::string_view kSep = "<&nbsp;>";

struct Builtin {
  const char* name;
  SvcProto proto;
  int lo, hi;
};

// Port services, then protocols found by inspection, peer-to-peer protocols,
// risks, and the telemetry services (their addresses are in telemetry.cpp).
constexpr Builtin kBuiltins[] = {
    {"ftp", SvcProto::tcp, 20, 21},          {"ssh", SvcProto::tcp, 22, 22},
    {"telnet", SvcProto::tcp, 23, 23},       {"smtp", SvcProto::tcp, 25, 25},
    {"dns", SvcProto::both, 53, 53},         {"http", SvcProto::tcp, 80, 80},
    {"pop3", SvcProto::tcp, 110, 110},       {"ntp", SvcProto::udp, 123, 123},
    {"imap", SvcProto::tcp, 143, 143},       {"snmp", SvcProto::udp, 161, 162},
    {"https", SvcProto::tcp, 443, 443},      {"quic", SvcProto::udp, 443, 443},
    {"smb", SvcProto::tcp, 445, 445},        {"submission", SvcProto::tcp, 587, 587},
    {"imaps", SvcProto::tcp, 993, 993},      {"pop3s", SvcProto::tcp, 995, 995},
    {"openvpn", SvcProto::both, 1194, 1194}, {"pptp", SvcProto::tcp, 1723, 1723},
    {"rdp", SvcProto::both, 3389, 3389},     {"sip", SvcProto::both, 5060, 5061},
    {"xmpp", SvcProto::tcp, 5222, 5223},     {"vnc", SvcProto::tcp, 5900, 5900},
    {"irc", SvcProto::tcp, 6667, 6667},      {"http-alt", SvcProto::tcp, 8080, 8080},
    {"wireguard", SvcProto::udp, 51820, 51820}, {"ping", SvcProto::icmp, 0, 0},
    {"youtube", SvcProto::dpi, 0, 0},        {"netflix", SvcProto::dpi, 0, 0},
    {"facebook", SvcProto::dpi, 0, 0},       {"skype", SvcProto::dpi, 0, 0},
    {"whatsapp", SvcProto::dpi, 0, 0},       {"zoom", SvcProto::dpi, 0, 0},
    {"steam", SvcProto::dpi, 0, 0},          {"teams", SvcProto::dpi, 0, 0},
    {"bittorrent", SvcProto::p2p, 0, 0},     {"edonkey", SvcProto::p2p, 0, 0},
    {"gnutella", SvcProto::p2p, 0, 0},       {"ares", SvcProto::p2p, 0, 0},
    {"applejuice", SvcProto::p2p, 0, 0},     {"directconnect", SvcProto::p2p, 0, 0},
    {"kazaa", SvcProto::p2p, 0, 0},          {"soulseek", SvcProto::p2p, 0, 0},
    {"winmx", SvcProto::p2p, 0, 0},          {"xdcc", SvcProto::p2p, 0, 0},
    {"xss", SvcProto::risk, 0, 0},           {"sql-injection", SvcProto::risk, 0, 0},
    {"tls-selfsigned", SvcProto::risk, 0, 0}, {"tls-obsolete", SvcProto::risk, 0, 0},
    {"windows-telemetry", SvcProto::dpi, 0, 0}, {"ad-telemetry", SvcProto::dpi, 0, 0},
    {"ubnt-telemetry", SvcProto::dpi, 0, 0},
};

std::optional<SvcProto> svc_proto_of(std::string_view p) {
  static constexpr std::pair<std::string_view, SvcProto> kWords[] = {
      {"tcp", SvcProto::tcp}, {"udp", SvcProto::udp},   {"both", SvcProto::both}, {"icmp", SvcProto::icmp},
      {"dpi", SvcProto::dpi}, {"risk", SvcProto::risk}, {"p2p", SvcProto::p2p}};
  for (auto [w, v] : kWords)
    if (w == p) return v;
  return std::nullopt;
}

// The field after `marker`: three digits of length, ':' and that many bytes.
std::optional<std::string_view> field(std::string_view def, std::string_view marker) {
  auto at = def.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = def.substr(at + marker.size());
  if (rest.size() < 4 || rest[3] != ':') return std::nullopt;
  auto len = nrv::parse_number(rest.substr(0, 3), 0, 999);
  if (!len || rest.size() < 4 + static_cast<size_t>(*len)) return std::nullopt;
  return rest.substr(4, static_cast<size_t>(*len));
}

}  // namespace

std::vector<Service> parse_services(std::string_view key, std::string_view text) {
  std::vector<Service> out;
  while (!text.empty()) {
    auto sep = text.find(kSep);
    std::string_view def = text.substr(0, sep);
    text = sep == std::string_view::npos ? std::string_view() : text.substr(sep + kSep.size());
    if (def.empty()) continue;
    auto name = field(def, "$NAME:");
    auto prot = field(def, "$PROT:");
    auto port = field(def, "$PORT:");
    if (!name || !prot || !port) {
      skip(key, def, "not a service definition");
      continue;
    }
    auto proto = svc_proto_of(*prot);
    if (!proto || !nrv::valid_word(*name, "_-.") || (*name)[0] == '-' || name->size() > 63) {
      skip(key, def, "not a service name and protocol");
      continue;
    }
    Service s{std::string(*name), *proto};
    if (*proto == SvcProto::tcp || *proto == SvcProto::udp || *proto == SvcProto::both) {
      auto range = nrv::parse_port_range(*port);
      if (!range) {
        skip(key, def, "not a port or port range");
        continue;
      }
      s.ports = *range;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Service> filter_services() {
  std::vector<Service> out;
  for (const auto& b : kBuiltins) out.push_back({b.name, b.proto, {b.lo, b.hi}});
  for (auto& s : parse_services("filter_services", nvram_safe_get("filter_services"))) out.push_back(std::move(s));
  return out;
}

}  // namespace nrv::fw
