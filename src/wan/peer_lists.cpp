/*
 * Keeps the lists of connected peers and the per-peer totals of the PPTP and PPPoE servers in text
 * files under /tmp, with a copy of the totals on flash. The up, down and time functions check
 * their arguments, take the server's lock through PeerLock, then read a file, edit its text and
 * write it back whole. The edits are plain functions from text to text, such as without_pid and
 * db_added, and do no file access. restore_peer_db and save_peer_db copy the totals between /tmp
 * and flash under the same lock.
 */
#include "wan/peer_lists.h"

#include <charconv>
#include <climits>
#include <functional>

#include "platform/sys/files.h"
#include "platform/sys/lockfile.h"
#include "platform/sys/log.h"
#include "router/flash.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::wan {
namespace {

constexpr int kLockWaitMs = 10000;

// One server's log tag and paths. `db` is the working copy that sessions update; `flash_db` is
// touched only by restore and save.
struct ServerFiles {
  const char* tag;
  const char* lock;
  const char* connected;
  const char* db;
  const char* flash_dir;
  const char* flash_db;
};
constexpr ServerFiles kPptp = {"pptpd", "/tmp/.pptp_peers.lock", "/tmp/pptp_connected", "/tmp/pptp_peer.db",
                               "/jffs/etc/pptpd", "/jffs/etc/pptpd/pptp_peer.db"};
constexpr ServerFiles kPppoe = {"pppoe-server", "/tmp/.pppoe_peers.lock", "/tmp/pppoe_connected", "/tmp/pppoe_peer.db",
                                "/jffs/etc/pppoeserver", "/jffs/etc/pppoeserver/pppoe_peer.db"};
constexpr const char* kPppoeUptime = "/tmp/pppoe_uptime";

const ServerFiles& files_of(PeerServer s) { return s == PeerServer::pptp ? kPptp : kPppoe; }

// Calls `fn` for each line of `text` (without its newline).
void each_line(std::string_view text, const std::function<void(std::string_view)>& fn) {
  // A last line without a newline is still delivered, and blank lines arrive as empty views:
  // "a\n\nb" gives "a", "" and "b".
  while (!text.empty()) {
    size_t end = text.find('\n');
    fn(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

unsigned long long saturating_add(unsigned long long a, unsigned long long b) {
  // The test comes before the addition because unsigned overflow would wrap a large total round to
  // a small one.
  return a > ULLONG_MAX - b ? ULLONG_MAX : a + b;
}

// A decimal counter of up to 64 bits.
std::optional<unsigned long long> counter(std::string_view v) {
  unsigned long long n = 0;
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Digits alone are not enough: 18446744073709551616 is one above the 64-bit range, sets `ec` and
  // yields nothing.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// A peer's line in a database: the peer and its three figures as text.
struct DbLine {
  // These are views into the parsed line, valid only as long as the database text they came from.
  std::string_view peer, seconds, sent, received;
};

// "seconds\t\tsent\t\treceived\t\tpeer".
std::optional<DbLine> pppoe_db_line(std::string_view line) {
  // Takes three fields from the left, so whatever follows the third double tab is the peer, blanks
  // included.
  std::string_view f[3];
  for (auto& field : f) {
    size_t sep = line.find("\t\t");
    if (sep == std::string_view::npos) return std::nullopt;
    field = line.substr(0, sep);
    line.remove_prefix(sep + 2);
  }
  return DbLine{line, f[0], f[1], f[2]};
}

// "peer seconds sent received": the peer is what precedes the last three
// blank-separated fields, so it may hold blanks itself.
std::optional<DbLine> pptp_db_line(std::string_view line) {
  std::string_view f[3];
  // Fields are taken from the right, last one first: "my pc 60 10 20" gives received 20, sent 10,
  // seconds 60 and the peer "my pc".
  for (int i = 2; i >= 0; --i) {
    size_t sep = line.rfind(' ');
    if (sep == std::string_view::npos) return std::nullopt;
    f[i] = line.substr(sep + 1);
    line = line.substr(0, sep);
  }
  return DbLine{line, f[0], f[1], f[2]};
}

// Returns the text with the peer's old line replaced by a new one at the end. A stored 60, 10, 20
// plus a session of 30, 5, 5 gives 90, 15, 25. `parse` and `print` must agree on the line format,
// or the next update would not find the peer.
std::string db_added(std::string_view text, std::string_view peer, const PeerTotals& session,
                     std::optional<DbLine> (*parse)(std::string_view), std::string (*print)(std::string_view,
                                                                                           const PeerTotals&)) {
  PeerTotals total = session;
  std::string out;
  each_line(text, [&](std::string_view line) {
    auto l = parse(line);
    // Lines of other peers and lines that do not parse are kept as they are; blank lines are
    // dropped.
    if (!l || l->peer != peer) {
      if (!line.empty()) out.append(line).push_back('\n');
      return;
    }
    // Each figure is judged by itself, so one damaged figure counts as 0 while the other two are
    // still added. Several lines for the same peer are merged into one.
    auto c = counter(l->seconds), s = counter(l->sent), r = counter(l->received);
    if (!c || !s || !r) nrv_loginfo("ppp server", "damaged totals of a peer counted as 0");
    total.seconds = saturating_add(total.seconds, c.value_or(0));
    total.sent = saturating_add(total.sent, s.value_or(0));
    total.received = saturating_add(total.received, r.value_or(0));
  });
  return out + print(peer, total);
}

std::string pppoe_db_print(std::string_view peer, const PeerTotals& t) {
  return std::to_string(t.seconds) + "\t\t" + std::to_string(t.sent) + "\t\t" + std::to_string(t.received) + "\t\t" +
         std::string(peer) + "\n";
}

std::string pptp_db_print(std::string_view peer, const PeerTotals& t) {
  return std::string(peer) + " " + std::to_string(t.seconds) + " " + std::to_string(t.sent) + " " +
         std::to_string(t.received) + "\n";
}

// Holds a server's lock for one update.
class PeerLock {
 public:
  // The constructor can fail, so callers must test held() before they touch the files.
  explicit PeerLock(const ServerFiles& f) : tag_(f.tag) {
    bool timed_out = false;
    fd_ = lock_file(f.lock, kLockWaitMs, &timed_out);
    // A descriptor that comes back with the timeout flag set is not treated as a held lock: it is
    // released and the update is given up.
    if (fd_ >= 0 && timed_out) {
      unlock_file(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) nrv_loginfo(tag_, "%s: cannot take the lock, peer list not updated", f.lock);
  }
  ~PeerLock() {
    if (fd_ >= 0) unlock_file(fd_);
  }
  // A copy would release the same descriptor a second time.
  PeerLock(const PeerLock&) = delete;
  PeerLock& operator=(const PeerLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  const char* tag_;
  int fd_ = -1;
};

// Rewrites `path` whole with `edit` applied to its text (missing: empty).
int rewrite(const char* tag, const char* path, const std::function<std::string(std::string_view)>& edit) {
  std::string text = read_file(path).value_or("");
  if (write_file(path, edit(text), 0644) == 0) return 0;
  nrv_loginfo(tag, "%s: cannot write", path);
  return 1;
}

bool valid_pid(std::string_view pid, const char* tag) {
  // The lower bound of 2 refuses 0 and 1, neither of which is a session daemon's pid.
  if (parse_number(pid, 2, INT_MAX)) return true;
  nrv_loginfo(tag, "peer list: not a daemon pid, refused");
  return false;
}

bool valid_address(std::string_view a) { return parse_ipv4(a) || parse_ipv6(a); }

}  // namespace

std::string without_pid(std::string_view text, std::string_view pid, char sep) {
  std::string out;
  each_line(text, [&](std::string_view line) {
    // The whole first field is compared, so pid 12 does not remove a line that starts with 123.
    if (line.substr(0, line.find(sep)) != pid && !line.empty()) out.append(line).push_back('\n');
  });
  return out;
}

// Drops lines that hold the peer as a whole word, bounded by a tab, a blank or the line's ends.
// `peer` must not be empty; the caller checks this with valid_peer_name.
std::string without_peer(std::string_view text, std::string_view peer) {
  auto bound = [](char c) { return c == '\t' || c == ' '; };
  std::string out;
  each_line(text, [&](std::string_view line) {
    bool holds = false;
    // The search goes on one character after a rejected hit, so "ab" is still found at the end of
    // "abc ab".
    for (size_t at = line.find(peer); at != std::string_view::npos && !holds; at = line.find(peer, at + 1)) {
      size_t end = at + peer.size();
      holds = (at == 0 || bound(line[at - 1])) && (end == line.size() || bound(line[end]));
    }
    if (!holds && !line.empty()) out.append(line).push_back('\n');
  });
  return out;
}

std::string pppoe_db_added(std::string_view text, std::string_view peer, const PeerTotals& session) {
  return db_added(text, peer, session, pppoe_db_line, pppoe_db_print);
}

std::string pptp_db_added(std::string_view text, std::string_view peer, const PeerTotals& session) {
  return db_added(text, peer, session, pptp_db_line, pptp_db_print);
}

bool valid_peer_name(std::string_view peer) {
  // An outer blank would merge with the blanks that separate fields, and a newline would split the
  // record in two. Inner blanks are allowed.
  if (!peer.empty() && safe_text(peer) && peer.front() != ' ' && peer.back() != ' ') return true;
  nrv_loginfo("ppp server", "peer name refused: empty, or a control character or outer blank in it");
  return false;
}

// Gives nothing for a bad value, leaving it to the caller to use the 0 that the log line
// announces.
std::optional<unsigned long long> session_counter(std::string_view value, const char* what) {
  if (auto n = counter(value)) return n;
  nrv_loginfo("ppp server", "%s refused: not a number, counted as 0", what);
  return std::nullopt;
}

int pppoe_peer_up(std::string_view pid, std::string_view iface, std::string_view remote, std::string_view peer) {
  const ServerFiles& f = kPppoe;
  if (!valid_pid(pid, f.tag) || !valid_ifname(iface) || !valid_address(remote) || !valid_peer_name(peer)) {
    nrv_loginfo(f.tag, "connected peer not listed");
    return 1;
  }
  PeerLock lock(f);
  if (!lock.held()) return 1;
  // The pid comes first and a tab follows it, which is what pppoe_peer_down relies on to find the
  // line again.
  std::string line = std::string(pid) + "\t" + std::string(iface) + "\t" + std::string(remote) + "\t" + std::string(peer);
  return rewrite(f.tag, f.connected, [&](std::string_view t) { return std::string(t) + line + "\n"; });
}

// The two files are handled independently: a bad pid makes the result 1 but the uptime entry is
// still removed. The totals are not touched here; pppoe_peer_time adds them.
int pppoe_peer_down(std::string_view pid, std::string_view peer) {
  const ServerFiles& f = kPppoe;
  PeerLock lock(f);
  if (!lock.held()) return 1;
  int rc = 0;
  if (valid_pid(pid, f.tag))
    rc |= rewrite(f.tag, f.connected, [&](std::string_view t) { return without_pid(t, pid, '\t'); });
  else
    rc = 1;
  if (valid_peer_name(peer) && f_exists(kPppoeUptime))
    rc |= rewrite(f.tag, kPppoeUptime, [&](std::string_view t) { return without_peer(t, peer); });
  return rc;
}

int pppoe_peer_time(std::string_view peer, const PeerTotals& session) {
  const ServerFiles& f = kPppoe;
  if (!valid_peer_name(peer)) return 1;
  PeerLock lock(f);
  if (!lock.held()) return 1;
  return rewrite(f.tag, f.db, [&](std::string_view t) { return pppoe_db_added(t, peer, session); });
}

int pptp_peer_up(std::string_view pid, std::string_view iface, std::string_view remote, std::string_view client,
                 std::string_view peer) {
  const ServerFiles& f = kPptp;
  if (!valid_pid(pid, f.tag) || !valid_ifname(iface) || !valid_address(remote) || !valid_address(client) ||
      !valid_peer_name(peer)) {
    nrv_loginfo(f.tag, "connected peer not listed");
    return 1;
  }
  PeerLock lock(f);
  if (!lock.held()) return 1;
  // Fields are separated by single blanks, so the peer goes last, where its own blanks do no harm.
  // pptp_peer_down matches the pid up to the first blank.
  std::string line = std::string(pid) + " " + std::string(iface) + " " + std::string(remote) + " " +
                     std::string(client) + " " + std::string(peer);
  return rewrite(f.tag, f.connected, [&](std::string_view t) { return std::string(t) + line + "\n"; });
}

// Removes the connection and adds the session's totals under one lock. Either half still runs when
// the other's argument is refused, and the result is then 1.
int pptp_peer_down(std::string_view pid, std::string_view peer, const PeerTotals& session) {
  const ServerFiles& f = kPptp;
  PeerLock lock(f);
  if (!lock.held()) return 1;
  int rc = 0;
  if (valid_pid(pid, f.tag))
    rc |= rewrite(f.tag, f.connected, [&](std::string_view t) { return without_pid(t, pid, ' '); });
  else
    rc = 1;
  if (valid_peer_name(peer))
    rc |= rewrite(f.tag, f.db, [&](std::string_view t) { return pptp_db_added(t, peer, session); });
  else
    rc = 1;
  return rc;
}

// True when all four USB settings point to automounted storage at "jffs", or when jffs is mounted
// regardless of them.
bool flash_storage_in_use() {
  return (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) && nvram_matchi("usb_automnt", 1) &&
          nvram_match("usb_mntpoint", "jffs")) ||
         jffs_mounted();
}

namespace {
bool flash_dirs(const ServerFiles& f) {
  if (mkdir_p("/jffs/etc", 0700) == 0 && mkdir_p(f.flash_dir, 0700) == 0) return true;
  nrv_loginfo(f.tag, "%s: cannot make the directory, peer database not kept on flash", f.flash_dir);
  return false;
}
}  // namespace

void restore_peer_db(PeerServer server) {
  const ServerFiles& f = files_of(server);
  if (!flash_storage_in_use() || !flash_dirs(f)) return;
  PeerLock lock(f);
  // An existing working database is left alone, since it may hold totals newer than the flash
  // copy. The test is made under the lock so that no session can create the file in between.
  if (!lock.held() || f_exists(f.db)) return;
  if (auto saved = read_file(f.flash_db))
    if (write_file(f.db, *saved, 0644) < 0) nrv_loginfo(f.tag, "%s: cannot write", f.db);
}

void save_peer_db(PeerServer server) {
  const ServerFiles& f = files_of(server);
  if (!flash_storage_in_use() || !flash_dirs(f)) return;
  PeerLock lock(f);
  if (!lock.held()) return;
  // When there is no working database, the flash copy stays as it was.
  if (auto db = read_file(f.db))
    if (write_file(f.flash_db, *db, 0644) < 0) nrv_loginfo(f.tag, "%s: cannot write", f.flash_db);
}

// Only the list of connected peers is removed; the totals stay in the database.
void forget_connected_peers(PeerServer server) {
  const ServerFiles& f = files_of(server);
  PeerLock lock(f);
  remove_file(f.connected);
}

}  // namespace nrv::wan
