/*
 * Turns the two RADIUS settings into checked records. The load functions pass the setting's text
 * to a parser, which gives for_each_entry a reader that fills one record, then either appends it
 * or returns the reason it is refused. Field types are tested before values, so a default standing
 * in for a wrongly typed field is never taken as real.
 */
#include "router/radius_db.h"

#include <algorithm>
#include <cctype>

#include "router/json_list.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv {
namespace {

bool user_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '@'; }

bool valid_radius_user(std::string_view s) {
  return !s.empty() && s.size() <= 64 && s.front() != '-' && std::all_of(s.begin(), s.end(), user_char);
}

bool valid_client(std::string_view s) {
  size_t slash = s.find('/');
  std::string_view addr = s.substr(0, slash);
  if (slash != std::string_view::npos) {
    auto bits = parse_number(s.substr(slash + 1), 0, parse_ipv4(addr) ? 32 : 128);
    if (!bits) return false;
  }
  return parse_ipv4(addr) || parse_ipv6(addr);
}

}  // namespace

std::vector<RadiusUser> parse_radius_users(std::string_view text) {
  std::vector<RadiusUser> out;
  json::for_each_entry(text, "radius", "radius_users", [&](json_object* e) -> std::string {
    bool ok = true;
    RadiusUser u;
    // A missing name or password becomes empty and is refused below, while a missing number
    // becomes 0, which is accepted.
    u.user = json::text(e, "user", ok).value_or("");
    u.passwd = json::text(e, "passwd", ok).value_or("");
    u.downstream = json::number(e, "downstream", ok).value_or(0);
    u.upstream = json::number(e, "upstream", ok).value_or(0);
    const long long created = json::number(e, "created", ok).value_or(0);
    const long long lease = json::number(e, "lease", ok).value_or(0);
    if (!ok) return "a field of the wrong type";
    // The name goes through shown only while it is unchecked; later messages can quote it
    // directly.
    if (!valid_radius_user(u.user)) return "user name \"" + shown(u.user) + "\"";
    // The reason is logged, so it names the user and leaves the password out.
    if (u.passwd.empty() || u.passwd.size() > 128 || !safe_text(u.passwd, "\"\\")) return "the password of \"" + u.user + "\"";
    const long long kMax = 100LL * 1000 * 1000;  // kbit/s
    if (u.downstream < 0 || u.downstream > kMax || u.upstream < 0 || u.upstream > kMax)
      return "the speeds of \"" + u.user + "\"";
    if (created < 0 || lease < 0 || lease > 100000) return "the lifetime of \"" + u.user + "\"";
    // Both values are needed for an end: created 1767225600 with lease 30 gives 1767225600 +
    // 2592000 = 1769817600. Otherwise expires stays 0.
    if (created > 0 && lease > 0) u.expires = static_cast<time_t>(created + lease * 86400);
    out.push_back(std::move(u));
    return "";
  });
  return out;
}

std::vector<RadiusClient> parse_radius_clients(std::string_view text) {
  std::vector<RadiusClient> out;
  json::for_each_entry(text, "radius", "radius_clients", [&](json_object* e) -> std::string {
    bool ok = true;
    RadiusClient c;
    c.client = json::text(e, "client", ok).value_or("");
    c.secret = json::text(e, "secret", ok).value_or("");
    if (!ok) return "a field of the wrong type";
    if (!valid_client(c.client)) return "client \"" + shown(c.client) + "\"";
    // Unlike a user's password, a secret may hold no blank or single quote.
    if (c.secret.empty() || c.secret.size() > 64 || !safe_text(c.secret, " \t\"'\\"))
      return "the secret of \"" + c.client + "\"";
    out.push_back(std::move(c));
    return "";
  });
  return out;
}

std::vector<RadiusUser> loadradiusdb() { return parse_radius_users(nvram_safe_get("radius_users")); }
std::vector<RadiusClient> loadradiusclientdb() { return parse_radius_clients(nvram_safe_get("radius_clients")); }

}  // namespace nrv
