#include "wan/ppp_files.h"

#include <cstdio>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::wan {
namespace {

constexpr size_t kCredentialMax = 79;

std::string clipped(const char* key) {
  std::string v = nvram_safe_get(key);
  if (v.size() > kCredentialMax) v.resize(kCredentialMax);
  return v;
}

void refused(const char* key) { nrv_loginfo("wan", "%s refused: not a valid value", key); }

// A number setting within [lo, hi]; none otherwise.
std::optional<long long> number(const char* key, long long lo, long long hi) {
  return parse_number(nvram_safe_get(key), lo, hi);
}

// A discovery tag: one word that cannot start another option.
std::optional<std::string> tag(const char* key) {
  std::string v = nvram_safe_get(key);
  if (v.empty()) return std::nullopt;
  if (safe_text(v, " \t'\"\\#")) return v;
  refused(key);
  return std::nullopt;
}

}  // namespace

int make_ppp_dir() {
  int rc = mkdir_p("/tmp/ppp", 0700);
  for (const char* hook : {"/tmp/ppp/ip-up", "/tmp/ppp/ip-down"})
    if (make_symlink("/sbin/rc", hook) < 0) rc = -1;
  return rc;
}

std::optional<std::string> ppp_quoted(std::string_view value, char quote) {
  if (!safe_text(value)) return std::nullopt;
  std::string out(1, quote);
  for (char c : value) {
    if (c == quote || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

PppCredentials ppp_credentials() { return {clipped("ppp_username"), clipped("ppp_passwd")}; }

std::optional<std::string> pppoe_options_text(std::string_view nic, bool dual) {
  if (!valid_ifname(nic)) {
    nrv_loginfo("wan", "PPPoE interface %.*s refused: not an interface name", static_cast<int>(nic.size()), nic.data());
    return std::nullopt;
  }
  const PppCredentials c = ppp_credentials();
  auto user = ppp_quoted(c.user, '\'');
  auto password = ppp_quoted(c.password, '\'');
  if (!user) refused("ppp_username");
  if (!password) refused("ppp_passwd");
  if (!user || !password) return std::nullopt;

  const bool demand = !dual && nvram_matchi("ppp_demand", 1);
  std::string t;
  if (demand) t += "connect true\n";
  t += "plugin /usr/lib/rp-pppoe.so\n";
  if (auto s = tag("pppoe_service")) t += " rp_pppoe_service " + *s;
  if (auto h = tag("pppoe_host_uniq")) t += " host-uniq " + *h;
  t += "\n";
  t += "nic-" + std::string(nic) + "\n";
  t += nvram_matchi("ppp_compression", 1) ? "mppc\n" : "noccp\nnomppc\n";
  t += "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n";
  const std::string mppe = nvram_safe_get("ppp_mppe");
  if (!mppe.empty() && safe_text(mppe, "#")) {
    t += mppe + "\n";
  } else {
    if (!mppe.empty()) refused("ppp_mppe");
    t += "nomppe\n";
  }
  if (nvram_matchi("ppp_mlppp", 1)) t += "mp\n";
  t += "usepeerdns\nuser " + *user + "\npassword " + *password + "\n";
  t += nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0\n" : "default-asyncmap\n";
  if (nvram_matchi("mtu_enable", 1)) {
    if (auto m = number("wan_mtu", 1, 65535)) t += "mtu " + std::to_string(*m) + "\nmru " + std::to_string(*m) + "\n";
  } else {
    if (auto m = number("pppoe_ppp_mtu", 1, 65535)) t += "mtu " + std::to_string(*m) + "\n";
    if (auto m = number("pppoe_ppp_mru", 1, 65535)) t += "mru " + std::to_string(*m) + "\n";
  }
  if (nvram_matchi("ppp_debug", 1)) t += "debug\n";
  if (demand) {
    long long idle = number("ppp_idletime", 0, 1000000).value_or(0) * 60;
    t += "demand\nidle " + std::to_string(idle) + "\n10.112.112.112:10.112.112.113\nlcp-echo-interval " +
         std::to_string(idle * 2) +
         "\nlcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n";
  } else {
    t += "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";
  }
  if (nvram_matchi("ipv6_enable", 1)) {
    if (dual)
      t += "ipv6 ,\n";
    else
      t += demand ? "+ipv6\nipv6 ,::123\n" : "+ipv6\n";
  }
  return t;
}

int write_pppoe_options(std::string_view nic, bool dual) {
  auto text = pppoe_options_text(nic, dual);
  if (!text) return -1;
  if (write_file("/tmp/ppp/options.pppoe", *text, 0600) < 0) {
    nrv_loginfo("wan", "/tmp/ppp/options.pppoe: cannot write");
    return -1;
  }
  return 0;
}

int write_ppp_secrets(const PppCredentials& c) {
  auto user = ppp_quoted(c.user, '"');
  auto password = ppp_quoted(c.password, '"');
  if (!user) refused("ppp_username");
  if (!password) refused("ppp_passwd");
  if (!user || !password) return -1;
  const std::string line = *user + " * " + *password + " *\n";
  for (const char* path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    if (write_file(path, line, 0600) < 0) {
      nrv_loginfo("wan", "%s: cannot write", path);
      return -1;
    }
  }
  return 0;
}

}  // namespace nrv::wan
