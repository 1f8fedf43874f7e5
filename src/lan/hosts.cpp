// The host table "/tmp/hosts": localhost and the router's own name, plain
// and qualified with the LAN domain. The DNS server adds to it later.
#include <string>

#include "lan/lan.h"
#include "lan/lan_util.h"
#include "platform/sys/files.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace {

constexpr const char* kHosts = "/tmp/hosts";
constexpr size_t kHostTextMax = 99;

bool already_listed(const std::string& table, std::string_view host) {
  for (auto word : nrv::split_fields(table, " \t\r\n"))
    if (word == host) return true;
  return false;
}

}  // namespace

int add_host_entry(std::string_view name, std::string_view address, int qualify) {
  if (name.empty() || address.empty()) return 0;
  if (!nrv::valid_hostname(name, true)) {
    nrv::lan::log("not adding a bad host name to %s", kHosts);
    return -1;
  }
  auto addr = nrv::parse_ipv4(address);
  if (!addr) {
    nrv::lan::log("not adding %s to %s: bad address", std::string(name).c_str(), kHosts);
    return -1;
  }
  std::string host(name);
  const char* domain = nvram_safe_get("lan_domain");
  if ((qualify & 1) && *domain && name != "localhost") {
    if (nrv::valid_domain(domain))
      host += std::string(".") + domain;
    else
      nrv::lan::log("ignoring bad lan_domain");
  }
  if (host.size() > kHostTextMax) {
    nrv::lan::log("not adding %s to %s: name too long", host.c_str(), kHosts);
    return -1;
  }
  std::string table = nrv::read_file(kHosts).value_or("");
  if (already_listed(table, host)) return 0;
  if (!table.empty() && table.back() != '\n') table.push_back('\n');
  table += nrv::ipv4_text(*addr) + "\t" + host + "\n";
  return nrv::write_file(kHosts, table, 0644);
}

int write_lan_hosts() {
  nrv::remove_file(kHosts);
  add_host_entry("localhost", "127.0.0.1", 0);
  const char* name = nvram_safe_get("wan_hostname");
  if (!*name) name = nvram_safe_get("router_name");
  if (!*name) return 0;
  const char* ip = nvram_safe_get("lan_ipaddr");
  add_host_entry(name, ip, 0);
  add_host_entry(name, ip, 1);
  return 0;
}
