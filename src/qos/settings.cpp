/*
 * Turns the shaping lists and single values of the settings into typed results. Each list parser
 * gives for_entries its key, the least number of words and a lambda that checks one entry. The
 * lambda either appends the entry and returns null, or returns the reason, which bad() logs under
 * the key. Appending comes after the last check, so a refused entry leaves nothing in the result.
 * Client and device entries share rates_of for their four numbers.
 */
#include "qos/settings.h"

#include "platform/sys/log.h"
#include "qos/marks.h"
#include "text/text.h"

namespace nrv::qos {
namespace {

constexpr size_t kMaxWord = 31;
constexpr long long kMaxRate = 10'000'000;  // kbit/s

// The key is printed with its length because a string_view need not end in a zero byte.
void bad(std::string_view key, std::string_view entry, const char* why) {
  nrv_loginfo("qos", "%.*s: entry \"%s\" skipped: %s", static_cast<int>(key.size()), key.data(),
              nrv::shown(entry).c_str(), why);
}

// Calls `each` with the words of every entry that has at least `need` words
// and no word longer than the list's fields take. The text after the last
// "|" is no entry; a short entry ends the list.
template <class F>
void for_entries(std::string_view key, std::string_view list, size_t need, F each) {
  auto parts = nrv::split_fields(list, "|");
  // "ICMP |ACK" splits into two parts and only ICMP is taken: an entry counts once its closing "|"
  // is there.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto words = nrv::split_words(parts[i]);
    if (words.size() < need) {
      if (!words.empty()) bad(key, parts[i], "too few fields; the list ends here");
      return;
    }
    bool long_word = false;
    // 31 characters pass and 32 do not. Words a parser never reads are measured too, such as the
    // name in a MAC entry.
    for (auto w : words) long_word |= w.size() > kMaxWord;
    if (long_word) {
      bad(key, parts[i], "a field is too long");
      continue;
    }
    if (const char* why = each(words)) bad(key, parts[i], why);
  }
}

bool service_name(std::string_view s) { return nrv::valid_word(s, "_-.+"); }

// `hi` must fit an int for the cast to keep the value; kMaxRate and kMaxClass both do.
std::optional<int> number(std::string_view s, long long hi) {
  auto n = nrv::parse_number(s, 0, hi);
  return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

// The four numbers of a client or device entry from words[first].
const char* rates_of(const std::vector<std::string_view>& w, size_t up, size_t down, size_t lan, size_t level,
                     Rates& r) {
  // The indexes are not checked here, so they must lie below the `need` the caller gave
  // for_entries.
  auto u = number(w[up], kMaxRate), d = number(w[down], kMaxRate), l = number(w[lan], kMaxRate);
  // Unlike in a service entry, a number that is no fixed level passes; client_offset and
  // level_prio have a default for it.
  auto lv = number(w[level], kMaxClass);
  if (!u || !d || !l) return "a rate is not a number of kbit/s";
  if (!lv) return "the level is not a number";
  r = {*u, *d, *l, *lv};
  return nullptr;
}

}  // namespace

std::string port_text(const PortRange& r) {
  return r.lo == r.hi ? nrv::format("%d", r.lo) : nrv::format("%d:%d", r.lo, r.hi);
}

std::vector<Service> parse_services(std::string_view list) {
  std::vector<Service> out;
  for_entries("svqos_svcs", list, 4, [&](const std::vector<std::string_view>& w) -> const char* {
    Service s;
    if (!service_name(w[0])) return "the name is not a plain word";
    if (!nrv::valid_word(w[1])) return "the protocol is not a plain word";
    s.name = w[0];
    auto has = [&](const char* p) { return w[1].find(p) != std::string_view::npos; };
    s.udp = has("udp") || has("both");
    s.tcp = has("tcp") || has("both");
    s.dpi = has("dpi");
    s.risk = has("risk");
    s.p2p = has("p2p");
    // The word must be present, but for an entry with only dpi, risk or p2p it may be unreadable:
    // ports then stays empty and the entry is kept.
    s.ports = nrv::parse_port_range(w[2]);
    if ((s.udp || s.tcp) && !s.ports) return "the ports are not a port or range";
    auto lv = number(w[3], kMaxClass);
    if (!lv || !is_level(*lv)) return "the level is not one of 100, 10, 20, 30, 40";
    s.level = *lv;
    out.push_back(std::move(s));
    return nullptr;
  });
  return out;
}

std::vector<Client> parse_macs(std::string_view list) {
  std::vector<Client> out;
  for_entries("svqos_macs", list, 6, [&](const std::vector<std::string_view>& w) -> const char* {
    auto mac = nrv::parse_mac(w[0]);
    if (!mac) return "not a MAC address";
    // The address is printed anew from the parsed form, so the rules do not depend on how the
    // setting spelled it.
    Client c{nrv::mac_text(*mac), {}};
    // Index 3 is left out: that word is the client's name, which is not kept.
    if (const char* why = rates_of(w, 1, 2, 4, 5, c.rates)) return why;
    out.push_back(std::move(c));
    return nullptr;
  });
  return out;
}

std::vector<Client> parse_ips(std::string_view list) {
  std::vector<Client> out;
  for_entries("svqos_ips", list, 5, [&](const std::vector<std::string_view>& w) -> const char* {
    auto net = nrv::parse_cidr(w[0], 32);
    if (!net) return "not an IPv4 address or network";
    in_addr base = nrv::network_of(net->addr, net->prefix);
    Client c{net->prefix == 32 ? nrv::ipv4_text(base) : nrv::format("%s/%d", nrv::ipv4_text(base).c_str(), net->prefix),
             {}};
    if (const char* why = rates_of(w, 1, 2, 3, 4, c.rates)) return why;
    out.push_back(std::move(c));
    return nullptr;
  });
  return out;
}

std::vector<Device> parse_devs(std::string_view list) {
  std::vector<Device> out;
  for_entries("svqos_devs", list, 5, [&](const std::vector<std::string_view>& w) -> const char* {
    // The name becomes part of chain names such as "FILTER_br0_IN" and of rule text, so it must be
    // a plain word as well as a valid interface name.
    if (!nrv::valid_ifname(w[0]) || !nrv::valid_word(w[0], "_-.")) return "not an interface name";
    Device d{std::string(w[0]), {}, ""};
    if (const char* why = rates_of(w, 1, 2, 3, 4, d.rates)) return why;
    // The sixth word is optional, hence a `need` of 5. Both a missing word and "none" leave
    // service empty, which devices() reads as all services.
    if (w.size() > 5 && w[5] != "none") {
      if (!service_name(w[5])) return "the service is not a plain word";
      d.service = w[5];
    }
    out.push_back(std::move(d));
    return nullptr;
  });
  return out;
}

std::vector<std::string> parse_pkts(std::string_view list) {
  static constexpr std::string_view kKinds[] = {"ICMP", "ACK", "SYN", "FIN", "RST", "URG", "PSH"};
  std::vector<std::string> out;
  for_entries("svqos_pkts", list, 1, [&](const std::vector<std::string_view>& w) -> const char* {
    // The comparison is exact, so "ack" in small letters is refused.
    for (auto k : kKinds)
      if (w[0] == k) {
        out.emplace_back(k);
        return nullptr;
      }
    return "not ICMP or a TCP flag";
  });
  return out;
}

std::optional<int> parse_link_rate(std::string_view key, std::string_view value) {
  // The range starts at 1, since the link itself has no other rate to fall back on as a client
  // with 0 has.
  auto n = nrv::parse_number(value, 1, kMaxRate);
  if (!n) {
    nrv_loginfo("qos", "%.*s \"%s\" is not a rate of 1 to %lld kbit/s: shaping stays off",
                static_cast<int>(key.size()), key.data(), nrv::shown(value).c_str(), kMaxRate);
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

std::string leaf_discipline(std::string_view value) {
  static constexpr std::string_view kKnown[] = {"sfq", "codel", "fq_codel", "fq_codel_fast", "pie", "cake"};
  for (auto k : kKnown)
    if (value == k) return std::string(k);
  // An empty value gets sfq without a log line; only an unknown word is reported.
  if (!value.empty())
    nrv_loginfo("qos", "svqos_aqd \"%s\" is not a known discipline: sfq is used", nrv::shown(value).c_str());
  return "sfq";
}

}  // namespace nrv::qos
