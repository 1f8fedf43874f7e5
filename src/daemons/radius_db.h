// The RADIUS server's clients and users as the settings keep them, and the
// text edits of the server's files. Pure functions of text.
//
// The two lists are JSON arrays (read with json-c, as the share and user
// lists are):
//
//   "radius_clients" [{"client": "192.168.1.0/24", "secret": "..."}, ...]
//   "radius_users"   [{"user": "alice", "password": "...", "lease": 30, "created": 1767225600,
//                      "downstream": 2048, "upstream": 512}, ...]
//
// A client is an IPv4 address or network. "lease" is the user's lifetime in
// days from "created" (seconds since 1970), the speeds are in kbit/s; each
// of the four absent or 0: unlimited. Passwords and secrets are 1-128 bytes
// without control characters. An entry with a bad field is left out with a
// log line naming the list and the entry's place; the rest stays.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace nrv::daemons {

struct RadiusClient {
  std::string address;  // an address or a network, as printed back
  std::string secret;
};

struct RadiusUser {
  std::string name, password;
  time_t expires = 0;  // 0: never
  long long down_kbit = 0, up_kbit = 0;
};

// The records of the settings; a bad one is left out with a log line.
std::vector<RadiusClient> load_radius_clients(std::string_view text);
std::vector<RadiusUser> load_radius_users(std::string_view text);

// A double-quoted string of FreeRADIUS's files: '"' and '\' escaped.
std::string radius_quoted(std::string_view s);

// The users-file entry of one user: the password, its expiry date, the
// bandwidth limits (WISPr in bit/s, Roaring Penguin in kbit/s).
std::string radius_user_entry(const RadiusUser& u);

// The server site with `port` in the "port =" line of each authentication
// listener ("type = auth"); the accounting listeners keep theirs.
std::string radius_auth_port(const std::string& site, std::string_view port);

// Every active line "<name> = ..." of a configuration text (not commented
// out) with its value replaced: quoted for FreeRADIUS, or as given; with
// `section`, only the lines of that "[ section ]" of an openssl file.
std::string conf_set_value(const std::string& text, std::string_view name, const std::string& value, bool quote = true,
                           std::string_view section = {});
// The value of "<name> = ..." in "[ section ]" of an openssl file, "" when none.
std::string cnf_value(const std::string& text, std::string_view section, std::string_view name);

}  // namespace nrv::daemons
