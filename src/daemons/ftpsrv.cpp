// ftpsrv: the FTP server over the shares. Each FTP user is kept in its own
// home under "/tmp/proftpd/users", into which the shares it may use are
// bind-mounted; the server's own password file holds the users.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/crypt.h"
#include "platform/sys/digest.h"
#include "platform/sys/dirlist.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/mounts.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "router/daemon_control.h"
#include "router/shares.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kTag = "proftpd";
constexpr const char* kUsers = "/tmp/proftpd/users";
constexpr const char* kPasswd = "/tmp/proftpd/etc/passwd";
constexpr const char* kConf = "/tmp/proftpd/etc/proftpd.conf";
// FTP users are never root: uid 1000 + the user's place in the share user
// list (as for the share server), one group; the anonymous user and users
// known to a RADIUS server run as nobody.
constexpr int kFirstUid = 1000, kShareGid = 1000, kNobody = 99;

constexpr const char* kHead = R"(ServerName		"Norvane"
ServerType		standalone
DefaultServer		on
DefaultAddress		%s
Port			%s
Umask			022
MaxInstances    10
MaxLoginAttempts 3
UseReverseDNS		off
WtmpLog			off
RequireValidShell	off
DefaultRoot		~
AllowOverwrite		on
PidFile			%s
ScoreboardFile		%s
DelayTable		%s
<Directory />
  <Limit WRITE>
    DenyAll
  </Limit>
</Directory>
)";

std::vector<Share> ftp_shares() {
  std::vector<Share> out;
  for (Share& s : getsamba3shares())
    if (s.ftp) out.push_back(std::move(s));
  return out;
}

// The hashes of the last start, by user: "user:check:hash" lines, where
// check is the SHA-256 of the hash, the user and the password, so a start
// keeps a hash whose password did not change instead of hashing every
// user's password again (a thousand MD5 rounds each). The file is as
// private as the password file beside it, and the passwords are in the
// clear in the settings store, which is no less private.
constexpr const char* kHashes = "/tmp/proftpd/etc/passwd.hashes";

std::string hash_check(std::string_view hash, const ShareUser& u) {
  return nrv::sha256_hex(std::string(hash) + '\0' + u.name + '\0' + u.password);
}

// The last start's hashes by user: its check and the hash.
using LastHashes = std::map<std::string, std::pair<std::string, std::string>, std::less<>>;

LastHashes last_hashes() {
  LastHashes out;
  const std::string text = nrv::read_file(kHashes).value_or("");
  for (std::string_view line : nrv::split_fields(text, "\n")) {
    std::vector<std::string_view> f = nrv::split_fields(line, ":");
    if (f.size() == 3 && nrv::is_crypt_hash(f[2])) out[std::string(f[0])] = {std::string(f[1]), std::string(f[2])};
  }
  return out;
}

// The hash of the user's password: the last one while it still holds, else
// a new one; "" when none could be made.
std::string user_hash(const ShareUser& u, const LastHashes& last) {
  auto it = last.find(u.name);
  if (it != last.end() && it->second.first == hash_check(it->second.second, u)) return it->second.second;
  char hash[40];
  return zencrypt(u.password.c_str(), hash) ? hash : "";
}

// The server's password file: one line per FTP user, the password hashed;
// `hashes` gets the lines of kHashes.
std::string passwd_text(const std::vector<ShareUser>& users, std::string& hashes) {
  const auto last = last_hashes();
  std::string text;
  for (size_t i = 0; i < users.size(); ++i) {
    const ShareUser& u = users[i];
    if (!u.ftp) continue;
    const std::string hash = user_hash(u, last);
    if (hash.empty()) {
      nrv_loginfo(kTag, "cannot hash the password of %s: left out", u.name.c_str());
      continue;
    }
    text += nrv::format("%s:%s:%zu:%d:Ftp User,,,:%s:/bin/sh\n", u.name.c_str(), hash.c_str(), kFirstUid + i, kShareGid,
                        daemon_path(std::string(kUsers) + "/" + u.name).c_str());
    hashes += u.name + ":" + hash_check(hash, u) + ":" + hash + "\n";
  }
  if (nvram_matchi("proftpd_anon", 1))
    text += nrv::format("ftp:x:%d:%d:Ftp Anon,,,:%s:/bin/sh\n", kNobody, kNobody, daemon_path("/tmp/root").c_str());
  return text;
}

// The RADIUS block, or "" (with a log line) when a value does not pass.
std::string radius_block() {
  const char* ip = nvram_safe_get("proftpd_authserverip");
  const char* auth = nvram_safe_get("proftpd_authserverport");
  const char* acct = nvram_safe_get("proftpd_acctserverport");
  std::string_view key = nvram_safe_get("proftpd_sharedkey");
  if (!value_ok(kTag, "proftpd_authserverip", ip, Check::kIpv4, 15) ||
      !value_ok(kTag, "proftpd_authserverport", auth, Check::kPort, 5) ||
      !value_ok(kTag, "proftpd_acctserverport", acct, Check::kPort, 5) ||
      !value_ok(kTag, "proftpd_sharedkey", key, Check::kToken, 64))
    return "";
  const std::string k(key);
  return nrv::format(
      "AuthOrder mod_radius.c\nRadiusEngine\ton\nRadiusAuthServer\t%s:%s\t%s 5\nRadiusAcctServer\t%s:%s\t%s 5\n"
      "RadiusUserInfo %d %d %s /bin/false\n",
      ip, auth, k.c_str(), ip, acct, k.c_str(), kNobody, kNobody, daemon_path("/mnt").c_str());
}

// The anonymous directory: "proftpd_anon_dir", below it "proftpd_anon_subdir".
std::string anon_dir() {
  std::string_view dir = nvram_safe_get("proftpd_anon_dir"), sub = nvram_safe_get("proftpd_anon_subdir");
  if (!valid_share_subdir(dir) || !dir.starts_with('/') || dir.size() < 2 || !valid_share_subdir(sub)) {
    nrv_loginfo(kTag, "proftpd_anon_dir refused: not a valid value");
    return "";
  }
  return sub.empty() ? std::string(dir) : share_path(dir, sub);
}

int write_conf(const std::vector<Share>& shares) {
  const char* lan = nvram_safe_get("lan_ipaddr");
  const char* port = nvram_safe_get("proftpd_port");
  if (!value_ok(kTag, "lan_ipaddr", lan, Check::kIpv4, 15) || !value_ok(kTag, "proftpd_port", port, Check::kPort, 5))
    return -1;
  std::string text = nrv::format(kHead, lan, port, daemon_path("/tmp/proftpd/var/proftpd.pid").c_str(),
                                 daemon_path("/tmp/proftpd/var/proftpd.scoreboard").c_str(),
                                 daemon_path("/tmp/proftpd/var/proftpd.delay").c_str());
  for (const Share& s : shares)
    if (!s.read_only) text += "<Directory      \"~/" + s.label + "\">\n  <Limit WRITE>\n    AllowAll\n  </Limit>\n</Directory>\n";
  std::string radius = nvram_matchi("proftpd_rad", 1) ? radius_block() : "";
  if (nvram_matchi("proftpd_rad", 1) && radius.empty()) return -1;
  // Only the users of the server's own file (or of the RADIUS server) log
  // in, never the system's accounts.
  text += radius.empty() ? "AuthOrder mod_auth_file.c\nAuthUserFile\t" + daemon_path(kPasswd) + "\n" : radius;
  if (nvram_matchi("proftpd_anon", 1)) {
    std::string dir = anon_dir();
    if (!dir.empty())
      text += "<Anonymous      \"" + daemon_path(dir) +
              "\">\n  User ftp\n  UserAlias anonymous ftp\n  MaxClients 10\n  <Limit WRITE>\n    DenyAll\n  </Limit>\n"
              "</Anonymous>\n";
  }
  // The file holds the RADIUS secret.
  return write_daemon_file(kTag, kConf, text, 0600);
}

// What the homes hold: "user" and "user/label" for each FTP user and the
// shares it may use.
std::set<std::string, std::less<>> home_entries(const std::vector<ShareUser>& users, const std::vector<Share>& shares,
                                                 std::map<std::string_view, std::vector<const Share*>>& of_user) {
  for (const Share& s : shares)
    for (const std::string& u : s.users) of_user[u].push_back(&s);
  std::set<std::string, std::less<>> out;
  for (const ShareUser& u : users) {
    if (!u.ftp) continue;
    out.insert(u.name);
    for (const Share* s : of_user[u.name]) out.insert(u.name + "/" + s->label);
  }
  return out;
}

// Unbinds every share from the homes and removes the directories not in
// `keep` (never what is still mounted).
void unbind_homes(const std::set<std::string, std::less<>>& keep) {
  for (const std::string& user : nrv::dir_entries(kUsers)) {
    const std::string home = std::string(kUsers) + "/" + user;
    for (const std::string& share : nrv::dir_entries(home)) {
      const std::string target = home + "/" + share;
      // Every bind stacked there, each detached even while in use.
      for (int n = 0; n < 16 && nrv::umount_lazy(target) == 0 && !nrv::record_mode(); ++n) {
      }
      if (!keep.contains(user + "/" + share)) nrv::remove_dir(target);
    }
    if (!keep.contains(user)) nrv::remove_dir(home);
  }
}

// Each FTP user's home, with the shares it may use bound into it; the
// directories of the last start are kept, their binds made afresh.
void mount_shares(const std::vector<ShareUser>& users, const std::vector<Share>& shares) {
  std::map<std::string_view, std::vector<const Share*>> of_user;
  unbind_homes(home_entries(users, shares, of_user));
  const nrv::OwnDir top(kUsers, 0755);
  if (!own_dir(kTag, top)) return;
  for (const ShareUser& u : users) {
    if (!u.ftp) continue;
    const nrv::OwnDir home(top, u.name, 0755);
    if (!own_dir(kTag, home)) continue;
    for (const Share* s : of_user[u.name]) {
      const nrv::OwnDir target(home, s->label, 0755);
      if (own_dir(kTag, target)) nrv_bind_mount(share_path(s->mp, s->sd).c_str(), target.path().c_str());
    }
  }
}

int launch_ftpsrv() {
  for (const char* dir : {"/tmp/proftpd", "/tmp/proftpd/etc", "/tmp/proftpd/var", kUsers})
    if (!own_dir(kTag, dir, 0755)) return -1;
  const std::vector<ShareUser> users = getsamba3users();
  const std::vector<Share> shares = ftp_shares();
  std::string hashes;
  if (write_conf(shares) != 0 || write_daemon_file(kTag, kPasswd, passwd_text(users, hashes), 0600) != 0) return -1;
  // Only a later start's saving: one that fails hashes again next time.
  if (nrv::write_file(kHashes, hashes, 0600) != 0) nrv::remove_file(kHashes);
  // A reload binds the shares afresh, never on top of the last ones.
  mount_shares(users, shares);
  if (reload_daemon("proftpd") != 0) {
    if (nrv::Argv{"proftpd", "-c", daemon_path(kConf)}.start_daemon("proftpd") != 0) return -1;
    nrv_loginfo(kTag, "server successfully started");
  }
  nvram_set("usb_reason", "proftp_start");
  eval_va("service", "run_rc_usb", "start");
  return 0;
}

const Member kFtpsrv{.name = "ftpsrv",
                     .enable_key = "proftpd_enable",
                     .enable_is_one = true,
                     .flags = kReload,
                     .launch = launch_ftpsrv};

}  // namespace

void ftpsrv_unmount() { unbind_homes({}); }

}  // namespace nrv::daemons

int start_ftpsrv() { return nrv::daemons::start_member(nrv::daemons::kFtpsrv); }
int restart_ftpsrv() { return start_ftpsrv(); }
