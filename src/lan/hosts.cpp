// The host table "/tmp/hosts": localhost and the router's own name, plain
// and qualified with the LAN domain, and the DNS server's static leases. The
// table is built in memory and written once.
#include <string>
#include <unordered_set>

#include "lan/lan.h"
#include "lan/lan_util.h"
#include "platform/sys/files.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace {

constexpr const char* kHosts = "/tmp/hosts";
constexpr size_t kHostTextMax = 99;

// The table's text and every word in it (split by blanks and tabs): a host
// already among the words is not added again.
class HostTable {
 public:
  explicit HostTable(std::string text = {}) : text_(std::move(text)) {
    for (auto word : nrv::split_fields(text_, " \t\r\n"))
      if (!word.empty()) words_.emplace(word);
  }
  const std::string& text() const { return text_; }
  bool changed() const { return changed_; }

  // 0 when added or listed already, -1 (logged) when the name or address is bad.
  int add(std::string_view name, std::string_view address, int qualify) {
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
    if ((qualify & 1) && name != "localhost" && !domain().empty()) host += "." + domain();
    if (host.size() > kHostTextMax) {
      nrv::lan::log("not adding %s to %s: name too long", host.c_str(), kHosts);
      return -1;
    }
    if (words_.count(host)) return 0;
    if (!text_.empty() && text_.back() != '\n') text_.push_back('\n');
    std::string ip = nrv::ipv4_text(*addr);
    text_ += ip + "\t" + host + "\n";
    words_.insert(std::move(ip));
    words_.insert(std::move(host));
    changed_ = true;
    return 0;
  }

 private:
  // "lan_domain" when it is a valid domain, read once.
  const std::string& domain() {
    if (!domain_read_) {
      domain_read_ = true;
      const char* d = nvram_safe_get("lan_domain");
      if (nrv::valid_domain(d))
        domain_ = d;
      else if (*d)
        nrv::lan::log("ignoring bad lan_domain");
    }
    return domain_;
  }

  std::string text_;
  std::unordered_set<std::string> words_;
  std::string domain_;
  bool domain_read_ = false;
  bool changed_ = false;
};

}  // namespace

int add_host_entry(std::string_view name, std::string_view address, int qualify) {
  HostTable table(nrv::read_file(kHosts).value_or(""));
  if (table.add(name, address, qualify) < 0) return -1;
  return table.changed() ? nrv::write_file(kHosts, table.text(), 0644) : 0;
}

int write_lan_hosts(const std::vector<HostEntry>& extra) {
  HostTable table;
  table.add("localhost", "127.0.0.1", 0);
  const char* name = nvram_safe_get("wan_hostname");
  if (!*name) name = nvram_safe_get("router_name");
  if (*name) {
    const char* ip = nvram_safe_get("lan_ipaddr");
    table.add(name, ip, 0);
    table.add(name, ip, 1);
  }
  for (const auto& e : extra) table.add(e.name, e.address, 1);
  return nrv::write_file(kHosts, table.text(), 0644);
}
