// The lists of the PPP servers' connected peers and the databases of their
// accumulated time and traffic. The session scripts pass what pppd tells
// them; the program updates each file whole, under the lock of its server,
// matching peers and daemon pids exactly (a peer name is data: it may hold
// blanks or characters a pattern would read).
//
//   "/tmp/pppoe_connected"  pid \t interface \t remote \t peer
//   "/tmp/pppoe_peer.db"    seconds \t\t sent \t\t received \t\t peer
//   "/tmp/pppoe_uptime"     lines holding a peer's name (written elsewhere)
//   "/tmp/pptp_connected"   pid interface remote client-address peer
//   "/tmp/pptp_peer.db"     peer seconds sent-KiB received-KiB
//
// The databases are kept on flash ("/jffs/etc/pppoeserver/pppoe_peer.db",
// "/jffs/etc/pptpd/pptp_peer.db") while flash storage is in use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv::wan {

enum class PeerServer { pptp, pppoe };

// Pure edits of a list's text (tests use them directly).
// Drops the lines whose first field (up to `sep`) is `pid`.
std::string without_pid(std::string_view text, std::string_view pid, char sep);
// Drops the lines that hold `peer` as a whole field (bounded by the line's
// ends, tabs or blanks).
std::string without_peer(std::string_view text, std::string_view peer);

struct PeerTotals {
  unsigned long long seconds = 0, sent = 0, received = 0;
};
// The database text with the session's figures added to `peer`'s totals
// (its line moves to the end). A damaged line of that peer counts as 0.
std::string pppoe_db_added(std::string_view text, std::string_view peer, const PeerTotals& session);
std::string pptp_db_added(std::string_view text, std::string_view peer, const PeerTotals& session);

// A peer name fit for a line of these files: no control characters (a tab
// or newline would make another field or line). Logged when refused.
bool valid_peer_name(std::string_view peer);
// A counter pppd passed: a decimal number; none (logged) otherwise.
std::optional<unsigned long long> session_counter(std::string_view value, const char* what);

// The updates the session scripts ask for; 0, or 1 (logged) when refused
// or when the lock or the file failed.
int pppoe_peer_up(std::string_view pid, std::string_view iface, std::string_view remote, std::string_view peer);
int pppoe_peer_down(std::string_view pid, std::string_view peer);
int pppoe_peer_time(std::string_view peer, const PeerTotals& session);
int pptp_peer_up(std::string_view pid, std::string_view iface, std::string_view remote, std::string_view client,
                 std::string_view peer);
int pptp_peer_down(std::string_view pid, std::string_view peer, const PeerTotals& session);

// Flash storage in use: USB storage mounted on "jffs", or the flash file
// system.
bool flash_storage_in_use();
// The server's database from flash into /tmp at its start, unless /tmp
// already holds one (it is newer); and back to flash at its stop.
void restore_peer_db(PeerServer server);
void save_peer_db(PeerServer server);
// Removes the list of connected peers (the server stopped).
void forget_connected_peers(PeerServer server);

}  // namespace nrv::wan
