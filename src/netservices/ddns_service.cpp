// The dynamic DNS row, the client's success hook and its address check.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "daemons/stops.h"
#include "netservices/ddns.h"
#include "netservices/ddns_providers.h"
#include "platform/net/ifaddr.h"
#include "platform/sys/airbag.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::ddns {

// Works everything out afresh from the settings on each call, so start, stop and the success hook
// agree on keys and cache paths only while those settings stay the same.
std::optional<Provider> current_provider() {
  // The range also guards the table lookup below, which has no bounds check of its own.
  auto idx = parse_number(nvram_safe_get("ddns_enable"), 1, 65);
  if (!idx) return std::nullopt;
  Provider p;
  p.index = static_cast<int>(*idx);
  // Provider 1 uses the bare keys, the others a numbered set: 4 gives "ddns_username_4", 1 gives
  // "ddns_username".
  const std::string suffix = p.index == 1 ? "" : "_" + std::to_string(p.index);
  p.username_key = "ddns_username" + suffix;
  p.passwd_key = "ddns_passwd" + suffix;
  p.hostname_key = "ddns_hostname" + suffix;
  p.wildcard_key = "ddns_wildcard" + suffix;
  const ProviderNames& names = provider_names()[p.index];
  p.ipv4_id = names.ipv4;
  // The id stays null for a provider whose table entry has no IPv6 name, even with both settings
  // on; ipv6_only is then false too, so the IPv4 section is still written.
  if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("ddns_ipv6", 1)) p.ipv6_id = names.ipv6;
  p.ipv6_only = p.ipv6_id && nvram_matchi("ddns_ipv6_only", 1);
  // Named after the section and the host names, as the client names them.
  // A host name with a '/' is refused before the client runs; such a value
  // names no cache file either.
  std::string hosts = nvram_safe_get(p.hostname_key);
  if (hosts.find('/') != std::string::npos || !safe_text(hosts)) hosts.clear();
  const char* v4 = p.ipv4_id ? p.ipv4_id : kCustomSection;
  p.cache_ipv4 = format("/tmp/ddns/%s-%s.cache", v4, hosts.c_str());
  if (p.ipv6_id) p.cache_ipv6 = format("/tmp/ddns/%s-%s.cache", p.ipv6_id, hosts.c_str());
  return p;
}

}  // namespace nrv::ddns

namespace {

using nrv::ddns::Provider;

constexpr const char* kConf = "/tmp/ddns/inadyn.conf";
constexpr const char* kLog = "/tmp/ddns/ddns.log";

// The settings whose change since the last successful update forces the
// next one: each with the copy the success hook keeps.
std::vector<std::pair<std::string, std::string>> remembered(const Provider& p) {
  // These pairs must match the list in ddns_success_main(). A setting compared here but not copied
  // there would keep differing from its copy, and each start would throw the cache away.
  return {{"ddns_enable", "ddns_enable_buf"},   {p.username_key, "ddns_username_buf"},
          {p.passwd_key, "ddns_passwd_buf"},    {"ddns_ipv6", "ddns_ipv6_buf"},
          {p.hostname_key, "ddns_hostname_buf"}, {p.wildcard_key, "ddns_wildcard_buf"},
          {"ddns_ssl", "ddns_ssl_buf"},         {"ddns_path_5", "ddns_path_buf"},
          {"ddns_custom_5", "ddns_custom_buf"}};
}

// The IPv6 path is empty when no IPv6 section is in use.
void remove_caches(const Provider& p) {
  nrv::remove_file(p.cache_ipv4);
  if (!p.cache_ipv6.empty()) nrv::remove_file(p.cache_ipv6);
}

// The client's cache holds the address it last published.
void restore_cache(const char* key, const std::string& path) {
  // An empty path means no IPv6 section; an empty setting means nothing was saved, or start_ddns()
  // has just dropped it to force an update.
  if (path.empty() || nvram_empty(key)) return;
  // The saved text is parsed and printed back, so the file receives an address or is not written
  // at all.
  std::string ip = nrv::canonical_ip(nvram_safe_get(key));
  if (ip.empty()) {
    nrv_loginfo("ddns", "%s refused: not a valid value", key);
    return;
  }
  if (nrv::write_file(path, ip) < 0) nrv_loginfo("ddns", "cannot write %s", path.c_str());
}

// An unset or unknown level becomes "notice", so the client's command line gets one of the five
// listed words.
std::string log_level() {
  std::string level = nvram_safe_get("ddns_loglevel");
  if (level.empty()) return "notice";
  for (const char* known : {"none", "err", "info", "notice", "debug"})
    if (level == known) return level;
  nrv_loginfo("ddns", "ddns_loglevel refused: not a valid value");
  return "notice";
}

// The first line of a file, at most 79 characters; none when it cannot be read.
std::optional<std::string> first_line(const std::string& path) {
  auto text = nrv::read_file(path);
  if (!text) return std::nullopt;
  // Without a line break find() gives npos, and substr() then takes the whole text.
  std::string line = text->substr(0, text->find('\n'));
  return line.substr(0, 79);
}

}  // namespace

// Writes the configuration first, then settles the cache files, then starts the client, which
// reads both. Dynamic DNS being off counts as success (0); refused settings or a failed write give
// -1 before any cache is touched.
int start_ddns() {
  airbag_setpostinfo("start_ddns");
  auto p = nrv::ddns::current_provider();
  if (!p) return 0;
  nrv::mkdir_p("/tmp/ddns", 0744);
  auto conf = nrv::ddns::build_inadyn_conf(*p);
  if (!conf) {
    nrv_loginfo("ddns", "dynamic dns not started: its settings are refused");
    return -1;
  }
  // The file holds the account's password.
  if (nrv::write_file(kConf, *conf, 0600) < 0) {
    std::perror(kConf);
    return -1;
  }
  // One difference is enough: the saved addresses, the log and the cache files go, and the loop
  // ends. With no cache to compare against, the client publishes again even if the address is
  // unchanged.
  for (const auto& [key, copy] : remembered(*p)) {
    if (nvram_match(key, nvram_safe_get(copy))) continue;
    {
      nrv::NvramBatch batch;
      nvram_safe_unset("ddns_cache");
      nvram_safe_unset("ddns_cache_ipv6");
    }
    nrv::remove_file(kLog);
    remove_caches(*p);
    break;
  }
  // Must follow the comparison above, which may just have cleared these settings; restoring
  // earlier would bring back the address that was meant to be forgotten.
  restore_cache("ddns_cache", p->cache_ipv4);
  restore_cache("ddns_cache_ipv6", p->cache_ipv6);

  nrv::Argv argv{"inadyn", "--cache-dir=" + nrv::rooted("/tmp/ddns"), "-e", "ddns_success", "--exec-mode=compat",
                 "-f", nrv::rooted(kConf), "-P", nrv::rooted("/var/run/inadyn.pid"), "-l", log_level()};
  // The client's -t is a start-up delay in seconds. It applies while "ddns_once" is 0; the key is
  // set to 1 below, so later starts skip the wait until something resets it.
  if (nvram_matchi("ddns_once", 0)) argv.add("-t").add("30");
  argv.add("-C");
  int rc = argv.start_daemon("inadyn");
  nrv_logstart("ddns", rc);
  nvram_set("ddns_once", "1");
  return rc == 0 ? 0 : -1;
}

// Removing the cache files loses no saved address: the success hook keeps it in the settings, and
// the next start writes it back.
int stop_ddns() {
  nrv::stop_row("ddns");
  if (auto p = nrv::ddns::current_provider()) remove_caches(*p);
  // While dynamic DNS is on the file stays, and the next successful start_ddns() overwrites it.
  if (nvram_matchi("ddns_enable", 0)) nrv::remove_file(kConf);
  nrv::remove_file(kLog);
  return 0;
}

// Saves the state that the next start_ddns() compares and restores. The published addresses and
// the copies of the settings go in together, so that an unchanged configuration finds its cache
// again.
int ddns_success_main(int, char**) {
  airbag_setpostinfo("ddns_success_main");
  auto p = nrv::ddns::current_provider();
  const std::string suffix = p && p->index != 1 ? "_" + std::to_string(p->index) : "";
  {
    nrv::NvramBatch batch;
    if (p) {
      // A cache file that cannot be read leaves the previously saved address in place.
      if (auto line = first_line(p->cache_ipv4)) nvram_set("ddns_cache", *line);
      if (!p->cache_ipv6.empty())
        if (auto line = first_line(p->cache_ipv6)) nvram_set("ddns_cache_ipv6", *line);
    }
    for (const auto& [copy, key] : std::initializer_list<std::pair<const char*, std::string>>{
             {"ddns_enable_buf", "ddns_enable"},
             {"ddns_username_buf", "ddns_username" + suffix},
             {"ddns_passwd_buf", "ddns_passwd" + suffix},
             {"ddns_hostname_buf", "ddns_hostname" + suffix},
             {"ddns_ipv6_buf", "ddns_ipv6"},
             {"ddns_ssl_buf", "ddns_ssl"},
             {"ddns_wildcard_buf", "ddns_wildcard" + suffix},
             {"ddns_custom_buf", "ddns_custom_5"},
             {"ddns_path_buf", "ddns_path_5"}})
      nvram_set(copy, nvram_safe_get(key));
  }
  nvram_async_commit();
  return 0;
}

int checkwanip_main(int argc, char** argv) {
  if (!check_wan_link(0)) return -1;
  const std::string proto = nvram_safe_get("wan_proto");
  if (proto == "disabled") return -1;
  // The tunnel protocols keep the address they obtained under their own keys; the other protocols
  // use "wan_ipaddr".
  const char* key = proto == "pptp" ? "pptp_get_ip" : proto == "l2tp" ? "l2tp_get_ip" : "wan_ipaddr";
  std::string address;
  if (auto a = nrv::parse_ipv4(nvram_safe_get(key))) address = nrv::ipv4_text(*a);
  const char* provider = std::getenv("INADYN_PROVIDER");
  const bool ipv6 = (argc > 1 && std::string_view(argv[1]) == "ipv6") ||
                    (provider && std::string_view(provider).find("ipv6") != std::string_view::npos);
  if (ipv6) {
    const std::string typ = nvram_safe_get("ipv6_typ"), face = safe_get_wan_face();
    std::string v6;
    if (typ == "ipv6native" || typ == "ipv6pd")
      v6 = getifaddr_global(face);
    else if (typ == "ipv6in4")
      v6 = getifaddr_global("ip6tun");
    // This second lookup matters for "ipv6in4": when ip6tun has no global address, the uplink
    // interface is tried.
    if (v6.empty() && (typ == "ipv6native" || typ == "ipv6pd" || typ == "ipv6in4")) v6 = getifaddr_global(face);
    if (!v6.empty()) address = v6;
  }
  if (address.empty() || address == "0.0.0.0") return -1;
  std::printf("%s\n", address.c_str());
  return 0;
}
