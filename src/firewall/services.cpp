/*
 * Collects the services a restriction can name from the shared catalogue, the telemetry lists and
 * the owner's stored text. The stored text is cut at its separators, three marked fields are taken
 * from each piece, and the protocol word becomes a SvcProto. A stored definition that fails is
 * logged and passed over, so the ones after it still load.
 */
#include "firewall/services.h"

#include "firewall/rules.h"
#include "router/service_catalogue.h"
#include "store/nvram.h"
#include "text/text.h"

namespace nrv::fw {
namespace {

constexpr std::string_view kSep = "<&nbsp;>";

// The shared catalogue's protocol words in the order of its index.
constexpr std::optional<SvcProto> kCatalogueProtos[] = {SvcProto::tcp,  SvcProto::udp, SvcProto::both, std::nullopt,
                                                         SvcProto::dpi, SvcProto::p2p, SvcProto::risk};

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
  // The length is held against the bytes left, so a definition cut short yields no field rather
  // than a shorter one. "003:ssh" has 7 bytes and needs 4 + 3.
  if (!len || rest.size() < 4 + static_cast<size_t>(*len)) return std::nullopt;
  return rest.substr(4, static_cast<size_t>(*len));
}

}  // namespace

std::vector<Service> parse_services(std::string_view key, std::string_view text) {
  std::vector<Service> out;
  while (!text.empty()) {
    auto sep = text.find(kSep);
    std::string_view def = text.substr(0, sep);
    // Without a separator def has taken all the rest, and the empty text ends the loop.
    text = sep == std::string_view::npos ? std::string_view() : text.substr(sep + kSep.size());
    // A leading or doubled separator is passed over without a log line.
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
    // The other protocols must still carry a port field, but its content is not read and ports
    // stays 0, 0.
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

// Entries of the same name are not merged. Built-in ones come first, so a search from the front
// meets them before the owner's.
std::vector<Service> filter_services() {
  std::vector<Service> out;
  // The shared catalogue (a layer-7 entry has no rule here), then the
  // telemetry services, whose rules are their address lists.
  for (const auto& f : nrv::get_filters_list())
    if (f.proto < std::size(kCatalogueProtos) && kCatalogueProtos[f.proto])
      out.push_back({std::string(f.name), *kCatalogueProtos[f.proto], {f.first, f.last}});
  for (const auto& t : telemetry_lists()) out.push_back({std::string(t.name), SvcProto::dpi});
  for (auto& s : parse_services("filter_services", nvram_safe_get("filter_services"))) out.push_back(std::move(s));
  return out;
}

}  // namespace nrv::fw
