// Settings of the PPP servers read by their type, shared by the PPTP and
// PPPoE server files. Each gives none (or "") for an unset key, and logs
// under `tag` a value that is not of its type. Also what both servers'
// files share.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace nrv::wan {

// An IPv4 address setting.
std::optional<std::string> address(const char* key, const char* tag);
// "<word> <n>\n" with the number in `key` (lo..hi); "" when unset or refused.
std::string number_line(const char* word, const char* key, long long lo, long long hi, const char* tag);
// "ms-wins" lines: the uplink's WINS server ("wan_wins", unless 0.0.0.0),
// then the servers in `extra` that are set.
std::string wins_lines(std::initializer_list<const char*> extra, const char* tag);
// Address ranges as pptpd takes them ("192.168.1.200-209,192.168.1.220").
std::optional<std::string> address_ranges(const char* key, const char* tag);
// A RADIUS server (host name or IPv4 address), a port number, and a shared
// secret (one word: the servers file is blank-separated).
std::optional<std::string> radius_server(const char* key, const char* tag);
std::optional<std::string> port(const char* key, const char* tag);
std::optional<std::string> radius_secret(const char* key, const char* tag);

// The session script lines that apply the speed limits a RADIUS server set
// for the session ("/var/run/radattr.<interface>"): an ingress policer for
// the upstream, a token bucket for the downstream, each replacing only its
// own kind of queue.
extern const char* const kRadiusRateLimits;

// The first lines of a session script. pppd runs its scripts with an
// environment of its own: a fixed PATH (the root prefix's program
// directories first) and this program's variables exported, so what the
// script runs acts on the same router.
std::string session_script_head();
// Command `name` of this program by its absolute path, as one shell word.
std::string program_word(const char* name);

// Writes one of a server's files; 0, or -1 logged under `tag`.
int write_server_file(const char* tag, const char* path, const std::string& text, mode_t mode);

}  // namespace nrv::wan
