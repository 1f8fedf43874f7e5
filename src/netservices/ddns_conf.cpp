// "/tmp/ddns/inadyn.conf" from the settings. Values stand in the client's
// double quotes with '"' and '\' escaped; a control character (a line break
// would start a new option) refuses the value. The client also hands the
// user name to a shell line in double quotes when it runs the address check,
// so a user name may not hold '$' or '`' either.
#include <string_view>

#include "netservices/ddns.h"
#include "netservices/ddns_providers.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::ddns {
namespace {

// The password of the providers that take none.
constexpr const char* kPlaceholderPassword = "notinuse";
// The address the IPv6 section publishes, when the router does not say it.
constexpr const char* kTraceHost = "cloudflare-dns.com";

// The client runs it through a shell: the program's path under the root.
std::string check_command() { return rooted("/sbin/service") + " checkwanip main"; }

void refused(std::string_view key) {
  nrv_loginfo("ddns", "%.*s refused: not a valid value", static_cast<int>(key.size()), key.data());
}

std::string quoted(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A host name for the client: a DNS name whose first label may also be "*"
// (every name below) or "@" (the zone itself), or "@" alone. Never a '/':
// the names also name the cache files.
bool valid_ddns_host(std::string_view h) {
  if (h == "@") return true;
  if (h.starts_with("*.") || h.starts_with("@.")) h.remove_prefix(2);
  return valid_hostname(h, true);
}

// The sections' values, checked once.
struct Values {
  std::string username, password;
  std::string hosts;  // hostname = {...}
  bool ssl = false, wildcard = false, wan_ip = false;
  std::string server, path;  // custom provider
};

std::optional<Values> read_values(const Provider& p) {
  Values v;
  bool ok = true;
  auto check = [&](const std::string& key, std::string_view value, std::string_view forbidden) {
    if (safe_text(value, forbidden)) return true;
    refused(key);
    ok = false;
    return false;
  };
  v.username = nvram_safe_get(p.username_key);
  check(p.username_key, v.username, "\"\\$`");
  v.password = nvram_safe_get(p.passwd_key);
  check(p.passwd_key, v.password, "");
  std::string names;
  for (auto h : words(nvram_safe_get(p.hostname_key))) {
    if (!valid_ddns_host(h)) {
      refused(p.hostname_key);
      ok = false;
      break;
    }
    names += (names.empty() ? "\"" : ", \"") + std::string(h) + "\"";
  }
  if (ok && names.empty()) {
    nrv_loginfo("ddns", "%s: no host name", p.hostname_key.c_str());
    ok = false;
  }
  v.hosts = "hostname = {" + names + "}\n";
  v.ssl = nvram_match("ddns_ssl", "1");
  v.wildcard = nvram_match(p.wildcard_key, "1");
  v.wan_ip = nvram_match("ddns_wan_ip", "1");
  if (p.index == kCustomProvider) {
    v.server = nvram_safe_get("ddns_custom_5");
    std::string_view host = v.server;
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      if (!parse_port(host.substr(colon + 1))) host = {};
      host = host.substr(0, colon);
    }
    if (!valid_hostname(host)) {
      refused("ddns_custom_5");
      ok = false;
    }
    v.path = nvram_safe_get("ddns_path_5");
    if (!v.path.starts_with("/") || !safe_text(v.path)) {
      refused("ddns_path_5");
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return v;
}

// Credentials, host names, SSL and wildcard, and the custom server.
std::string section_body(const Provider& p, const Values& v) {
  std::string out;
  if (p.index != 11 && p.index != 28) out += "username = " + quoted(v.username) + "\n";
  out += "password = " + quoted(p.index == 32 || p.index == 27 ? kPlaceholderPassword : v.password) + "\n";
  out += v.hosts;
  out += v.ssl ? "ssl = true\n" : "ssl = false\n";
  if (v.wildcard) out += "wildcard = true\n";
  if (p.index == kCustomProvider)
    out += "ddns-server = " + quoted(v.server) + "\nddns-path = " + quoted(v.path) + "\n";
  return out;
}

}  // namespace

std::optional<std::string> provider_sections(const Provider& p) {
  auto v = read_values(p);
  if (!v) return std::nullopt;
  const std::string body = section_body(p, *v);
  std::string out;
  if (p.ipv6_id) out += "allow-ipv6 = true\n";
  if (!p.ipv6_id || (p.index != 16 && !p.ipv6_only)) {
    out += p.index == kCustomProvider ? std::string("custom ") + kCustomSection + " {\n"
                                      : std::string("provider ") + p.ipv4_id + " {\n";
    out += body;
    if (v->wan_ip) out += "checkip-command = " + quoted(check_command()) + "\n";
    out += "}\n";
  }
  if (p.ipv6_id) {
    out += std::string("provider ") + p.ipv6_id + " {\n" + body;
    // The client's provider names for IPv6 need not say so: the check is told.
    if (v->wan_ip)
      out += "checkip-command = " + quoted(check_command() + " ipv6") + "\n";
    else
      out += std::string("checkip-server = \"") + kTraceHost + "\"\ncheckip-path = /cdn-cgi/trace\n";
    out += "}\n";
  }
  return out;
}

std::optional<std::string> build_inadyn_conf(const Provider& p) {
  std::string out = nvram_matchi("ddns_enable", 7) ? "period = 900\n" : "period = 600\n";
  const long long days = parse_number(nvram_safe_get("ddns_force"), 0, 3650).value_or(0);
  if (!nvram_empty("ddns_force") && !parse_number(nvram_safe_get("ddns_force"), 0, 3650)) refused("ddns_force");
  out += format("forced-update = %lld\n", days * 86400);
  std::string board = nvram_safe_get("NRV_BOARD"), version = nvram_safe_get("os_version");
  if (!safe_text(board)) board.clear();
  if (!safe_text(version)) version.clear();
  out += "user-agent = " + quoted("Norvane " + board + "/" + version + " support@norvane.example") + "\n";
  auto sections = provider_sections(p);
  if (!sections) return std::nullopt;
  return out + *sections + "\n";
}

}  // namespace nrv::ddns
