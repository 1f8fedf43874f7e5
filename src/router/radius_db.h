// The platform's RADIUS databases, kept in the settings as JSON arrays
// (parsed with json-c):
//
//   "radius_users"   [{"user": "alice", "passwd": "...", "downstream": 2048, "upstream": 512,
//                      "created": 1767225600, "lease": 30}, ...]
//   "radius_clients" [{"client": "192.168.1.0/24", "secret": "..."}, ...]
//
// Speeds are in kbit/s (0 or absent: no limit), "lease" the user's lifetime
// in days from "created" (seconds since the epoch; 0 or absent: no end).
// An entry with a bad field is left out with a log line; the rest stays.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace nrv {

struct RadiusUser {
  std::string user;    // letters, digits, '.', '_', '-', '@'
  std::string passwd;  // no control characters, quotes or '\\'
  long long downstream = 0;
  long long upstream = 0;
  time_t expires = 0;  // 0: never
};

struct RadiusClient {
  std::string client;  // an IPv4 or IPv6 address, or a network with its prefix
  std::string secret;  // one word: no blanks, quotes or '\\'
};

std::vector<RadiusUser> loadradiusdb();
std::vector<RadiusClient> loadradiusclientdb();
std::vector<RadiusUser> parse_radius_users(std::string_view json);
std::vector<RadiusClient> parse_radius_clients(std::string_view json);

}  // namespace nrv
