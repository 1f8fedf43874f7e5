#include "router/ndpi.h"

#include <strings.h>

#include "platform/sys/files.h"
#include "text/text.h"
#include "text/validate.h"

std::vector<RawFilter> get_raw_filters() {
  std::vector<RawFilter> out;
  auto text = nrv::read_file("/etc/ndpi/protocols");
  if (!text) return out;
  for (auto line : nrv::split_fields(*text, "\n")) {
    auto w = nrv::split_words(line);
    if (w.size() != 2 || !nrv::valid_word(w[0])) continue;
    auto v = nrv::parse_u32(w[1]);
    if (!v || *v > 255) continue;
    out.push_back({std::string(w[0]), static_cast<uint8_t>(*v)});
  }
  return out;
}

namespace nrv {
namespace {

struct P2p {
  std::string_view name, option;
};
constexpr P2p kP2p[] = {
    {"bittorrent", "bit"}, {"edonkey", "edk"},     {"gnutella", "gnu"}, {"ares", "ares"},
    {"applejuice", "apple"}, {"bearshare", "gnu"}, {"directconnect", "dc"}, {"kazaa", "kazaa"},
    {"mute", "mute"},      {"soulseek", "soul"},   {"waste", "waste"},  {"winmx", "winmx"},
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

std::optional<std::string_view> p2p_option(std::string_view name) {
  for (const auto& p : kP2p)
    if (p.name.size() == name.size() && strncasecmp(p.name.data(), name.data(), name.size()) == 0) return p.option;
  return std::nullopt;
}

const Risk* find_risk(std::string_view name) {
  for (const auto& r : kRisks)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace nrv
