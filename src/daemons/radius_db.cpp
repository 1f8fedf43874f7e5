/*
 * Turns the stored JSON lists of RADIUS clients and users into checked records, and produces or
 * edits configuration text for the server. It works on strings alone: nothing here opens a file,
 * and no state is kept between calls. The loaders give for_each_entry a reason for each entry they
 * refuse and collect only those that pass. radius_user_entry relies on those checks, since it
 * writes the name unquoted and multiplies the speeds. The editing functions go through the text
 * line by line and leave what they do not match as it was.
 */
#include "daemons/radius_db.h"

#include <cctype>

#include "router/json_list.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// Free text of a password or secret: printable, at most 128 bytes.
bool secret_ok(std::string_view v) { return !v.empty() && v.size() <= 128 && nrv::safe_text(v); }

// A name of the users file: "DEFAULT" there is an entry that matches every
// user, so a user of that name would let anyone in with its password.
bool radius_name_ok(std::string_view v) {
  // The name is written to the users file without quotes, so its characters are limited to those
  // of a plain word.
  if (v.empty() || v.size() > 64 || !nrv::valid_word(v, "_-.@")) return false;
  std::string upper(v);
  // Compared in upper case, so "default" and "Default" are refused as well. The cast to unsigned
  // char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper != "DEFAULT";
}

// WISPr's bandwidth attributes are 32-bit numbers of bit/s: a larger limit
// wraps (4294968 kbit/s reaches the client as 704 bit/s).
constexpr long long kMaxKbit = 4294967;
constexpr long long kMaxLeaseDays = 100000;

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<RadiusClient> load_radius_clients(std::string_view text) {
  std::vector<RadiusClient> out;
  nrv::json::for_each_entry(text, "freeradius", "radius_clients", [&](json_object* e) -> std::string {
    // One flag is handed to all the reads of an entry and tested once after them. A missing client
    // or secret becomes an empty string, and the checks that follow refuse it.
    bool ok = true;
    const std::string client = nrv::json::text(e, "client", ok).value_or("");
    const std::string secret = nrv::json::text(e, "secret", ok).value_or("");
    if (!ok) return "a field of the wrong type";
    auto net = nrv::parse_cidr(client, 32);
    if (!net) return "client \"" + nrv::shown(client) + "\" is not an address or network";
    if (!secret_ok(secret)) return "the secret of " + client;
    // Written from the parsed value rather than the input, so an address given with /32 and the
    // same address without a prefix come out alike.
    out.push_back({net->prefix == 32 ? nrv::ipv4_text(net->addr) : nrv::cidr_text(*net), secret});
    return "";
  });
  return out;
}

std::vector<RadiusUser> load_radius_users(std::string_view text) {
  std::vector<RadiusUser> out;
  nrv::json::for_each_entry(text, "freeradius", "radius_users", [&](json_object* e) -> std::string {
    bool ok = true;
    RadiusUser u;
    u.name = nrv::json::text(e, "user", ok).value_or("");
    u.password = nrv::json::text(e, "password", ok).value_or("");
    const long long lease = nrv::json::number(e, "lease", ok).value_or(0);
    const long long created = nrv::json::number(e, "created", ok).value_or(0);
    u.down_kbit = nrv::json::number(e, "downstream", ok).value_or(0);
    u.up_kbit = nrv::json::number(e, "upstream", ok).value_or(0);
    if (!ok) return "a field of the wrong type";
    // From here on the name is known to hold only plain characters, which is why the later
    // messages use it without shown().
    if (!radius_name_ok(u.name)) return "user name \"" + nrv::shown(u.name) + "\"";
    if (!secret_ok(u.password)) return "the password of " + u.name;
    // The bounds keep the sum below far inside 64 bits: 100000 days are 8640000000 seconds, and
    // created is at most 2 to the power of 40.
    if (lease < 0 || lease > kMaxLeaseDays || created < 0 || created > (1LL << 40))
      return "the lifetime of " + u.name;
    if (u.down_kbit < 0 || u.down_kbit > kMaxKbit || u.up_kbit < 0 || u.up_kbit > kMaxKbit)
      return "the speeds of " + u.name;
    // Needs both values: a lease of 30 days ends 2592000 seconds after created. With either at 0
    // no end is set.
    if (lease > 0 && created > 0) u.expires = static_cast<time_t>(created + lease * 86400);
    out.push_back(std::move(u));
    return "";
  });
  return out;
}

std::string radius_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Both characters are special inside a quoted string; a password of a"b is written as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string radius_user_entry(const RadiusUser& u) {
  std::string t = u.name + "        Cleartext-Password := " + radius_quoted(u.password);
  if (u.expires > 0) {
    struct tm tm {};
    char date[32];
    // The date is in UTC and has no time of day: 864000 seconds after the epoch gives "11 Jan
    // 1970".
    gmtime_r(&u.expires, &tm);
    strftime(date, sizeof date, "%d %b %Y", &tm);
    t += nrv::format(", Expiration == \"%s\"", date);
  }
  t += "\n";
  // The reply lines are collected first because each but the last must end in a comma, which tells
  // FreeRADIUS that another attribute follows.
  std::vector<std::string> reply;
  if (u.down_kbit > 0) {
    // The WISPr attribute is in bit/s and the other in kbit/s: 2000 is written as 2000000 and
    // 2000. The largest speed load_radius_users accepts, 4294967, gives 4294967000, still below 2
    // to the power of 32. A speed of 0 writes no limit.
    reply.push_back(nrv::format("\tWISPr-Bandwidth-Max-Down := %lld", u.down_kbit * 1000));
    reply.push_back(nrv::format("\tRP-Downstream-Speed-Limit := %lld", u.down_kbit));
  }
  if (u.up_kbit > 0) {
    reply.push_back(nrv::format("\tWISPr-Bandwidth-Max-Up := %lld", u.up_kbit * 1000));
    reply.push_back(nrv::format("\tRP-Upstream-Speed-Limit := %lld", u.up_kbit));
  }
  for (size_t i = 0; i < reply.size(); ++i) t += reply[i] + (i + 1 < reply.size() ? ",\n" : "\n");
  return t;
}

std::string radius_auth_port(const std::string& site, std::string_view port) {
  // Walk the "listen { ... }" blocks; in each, remember the "port =" line
  // and whether the block is an authentication listener.
  std::vector<std::string> lines;
  for (std::string_view l : nrv::split_fields(site, "\n")) lines.emplace_back(l);
  int depth = 0, listen_depth = -1;
  size_t port_line = 0;
  bool has_port = false, auth = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Comments are cut off before braces are counted, so a commented-out block does not upset the
    // depth.
    std::string code = lines[i].substr(0, lines[i].find('#'));
    const std::string t = trim(code);
    if (listen_depth < 0 && (t == "listen {" || t == "listen{")) {
      // Holds the depth outside the block. Lines one level deeper belong to the block itself;
      // those of a nested block are deeper still and are passed over.
      listen_depth = depth;
      has_port = auth = false;
    } else if (listen_depth >= 0 && depth == listen_depth + 1) {
      auto eq = t.find('=');
      if (eq != std::string::npos) {
        const std::string name = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
        if (name == "port") {
          port_line = i;
          has_port = true;
        } else if (name == "type") {
          auth = value == "auth";
        }
      }
    }
    for (char c : code) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (listen_depth >= 0 && depth == listen_depth) {
      // The change waits for the closing brace because type may come after port. A block without a
      // port line, or of another type, stays as it is.
      if (has_port && auth) {
        const std::string& old = lines[port_line];
        // Keeps the line up to the equals sign with its indentation and replaces the rest, a
        // trailing comment included: "port = 0" becomes "port = 1812" for port 1812.
        lines[port_line] = old.substr(0, old.find('=') + 1) + " " + std::string(port);
      }
      listen_depth = -1;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return out;
}

namespace {

// "[ name ]" -> "name"; "" for any other line.
std::string section_of(const std::string& trimmed) {
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return {};
  return trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
}

}  // namespace

std::string conf_set_value(const std::string& text, std::string_view name, const std::string& value, bool quote,
                           std::string_view section) {
  std::string out, current;
  for (std::string_view l : nrv::split_fields(text, "\n")) {
    const std::string t = trim(l);
    // A header holds until the next one; an empty section argument matches lines anywhere in the
    // text.
    if (std::string s = section_of(t); !s.empty()) current = s;
    auto eq = t.find('=');
    const bool here = section.empty() || current == section;
    // Every matching assignment is replaced, but none is added: if the name does not occur, the
    // text comes back unchanged. Commented-out assignments are left alone.
    if (here && !t.empty() && t[0] != '#' && eq != std::string::npos && trim(t.substr(0, eq)) == name) {
      const size_t indent = l.find_first_not_of(" \t");
      out += std::string(l.substr(0, indent)) + std::string(name) + " = " + (quote ? radius_quoted(value) : value);
    } else {
      out += l;
    }
    out += '\n';
  }
  if (!out.empty()) out.pop_back();  // split_fields gave one field more than line breaks
  return out;
}

std::string cnf_value(const std::string& text, std::string_view section, std::string_view name) {
  std::string current;
  for (std::string_view l : nrv::split_fields(text, "\n")) {
    // Unlike conf_set_value, this drops trailing comments, so they do not end up in the value. The
    // first match wins, and a missing name gives the same empty string as an empty value.
    const std::string t = trim(l.substr(0, l.find('#')));
    if (std::string s = section_of(t); !s.empty()) current = s;
    auto eq = t.find('=');
    if (current == section && eq != std::string::npos && trim(t.substr(0, eq)) == name) return trim(t.substr(eq + 1));
  }
  return {};
}

}  // namespace nrv::daemons
