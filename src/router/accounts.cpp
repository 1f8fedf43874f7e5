/*
 * Generates the passwd, shadow and group files from three fixed accounts plus one declaration file
 * per service. declare_accounts filters a service's list through refusal, stores it and triggers a
 * rewrite; rewrite_files reads all declarations back through declared_accounts, which applies
 * refusal again. rewrite_files takes no lock itself, so both public functions hold an AccountsLock
 * around it.
 */
#include "router/accounts.h"

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "platform/sys/crypt.h"
#include "platform/sys/dirlist.h"
#include "platform/sys/files.h"
#include "platform/sys/lockfile.h"
#include "platform/sys/log.h"
#include "router/shares.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv {
namespace {

constexpr const char* kEtcDir = "/tmp/etc";
constexpr const char* kDeclarations = "/tmp/etc/accounts.d";
constexpr const char* kLock = "/tmp/etc/.accounts.lock";
constexpr std::string_view kSystemAccounts[] = {"root", "reboot", "nobody"};

bool is_system_account(std::string_view name) {
  for (std::string_view s : kSystemAccounts)
    if (s == name) return true;
  return false;
}

// A field of a passwd line: no ':' (the separator) and no control characters.
bool field_ok(std::string_view v) { return v.size() <= 128 && safe_text(v, ":"); }
bool path_ok(std::string_view v) { return v.starts_with('/') && field_ok(v); }

// Why `a` cannot be written, or "".
std::string refusal(const Account& a) {
  if (!valid_user_name(a.name)) return "not a valid name";
  if (is_system_account(a.name)) return "a system account";
  if (a.uid > 65534 || a.gid > 65534) return "uid or gid out of range";
  if (!field_ok(a.gecos) || !path_ok(a.home) || !path_ok(a.shell)) return "a field that is no plain text or path";
  if (a.uid == 0 && a.shell != "/bin/false") return "uid 0 with a login shell";
  return "";
}

// Six fields, without the password field of a passwd line. parse_declaration expects exactly this
// order and count, so the two must change together.
std::string declaration_line(const Account& a) {
  return format("%s:%u:%u:%s:%s:%s\n", a.name.c_str(), a.uid, a.gid, a.gecos.c_str(), a.home.c_str(), a.shell.c_str());
}

std::optional<Account> parse_declaration(std::string_view line) {
  auto f = split_fields(line, ":");
  if (f.size() != 6) return std::nullopt;
  auto uid = parse_number(f[1], 0, 65534), gid = parse_number(f[2], 0, 65534);
  if (!uid || !gid) return std::nullopt;
  return Account{std::string(f[0]), static_cast<unsigned>(*uid), static_cast<unsigned>(*gid), std::string(f[3]),
                 std::string(f[4]), std::string(f[5])};
}

// The declared accounts, by service name, each checked again: the files
// are ours, but a damaged one must not add a line or a second uid 0.
std::vector<Account> declared_accounts() {
  std::vector<Account> out;
  std::set<std::string, std::less<>> names;
  for (const std::string& service : dir_entries(kDeclarations)) {
    // The same test declare_accounts puts on a service name, so a file it could not have written
    // is passed over.
    if (!valid_word(service, "_-")) continue;
    const std::string text = read_file(std::string(kDeclarations) + "/" + service).value_or("");
    for (std::string_view line : split_fields(text, "\n")) {
      if (line.empty()) continue;
      auto a = parse_declaration(line);
      std::string why = a ? refusal(*a) : "not an account line";
      // The name is recorded only once refusal has passed, so a refused line does not reserve it.
      // Among valid lines with the same name the first one read wins, even across services.
      if (why.empty() && !names.insert(a->name).second) why = "declared twice";
      if (!why.empty()) {
        nrv_loginfo("accounts", "an account of %s left out: %s", service.c_str(), why.c_str());
        continue;
      }
      out.push_back(std::move(*a));
    }
  }
  return out;
}

int rewrite_files() {
  const char* stored = nvram_safe_get("http_passwd");
  const bool usable = is_crypt_hash(stored);
  // Never an account without a password, never a line the value adds.
  if (!usable) nrv_loginfo("mkfiles", "http_passwd is not a password hash: root and reboot are locked");
  const char* hash = usable ? stored : "!";
  std::string passwd =
      "root:x:0:0:Root User,,,:/tmp/root:/bin/sh\n"
      "reboot:x:0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
      "nobody:x:99:99:Nobody:/:/bin/false\n";
  std::string shadow = format("root:%s:::::::\nreboot:%s:::::::\nnobody:*:::::::\n", hash, hash);
  for (const Account& a : declared_accounts()) {
    passwd += format("%s:x:%u:%u:%s:%s:%s\n", a.name.c_str(), a.uid, a.gid, a.gecos.c_str(), a.home.c_str(),
                     a.shell.c_str());
    shadow += a.name + ":*:::::::\n";
  }
  // The files are written one after another and the first failure returns, so a failed shadow
  // write leaves the new passwd file beside the old shadow and group files.
  if (write_file(kPasswdFile, passwd, 0644) != 0) {
    std::perror("/tmp/etc/passwd");
    return -1;
  }
  if (write_file("/tmp/etc/shadow", shadow, 0600) != 0) {
    std::perror("/tmp/etc/shadow");
    return -1;
  }
  // The group file is fixed: the gid of a declared account gets no entry here.
  if (write_file("/tmp/etc/group", "root:x:0:\nnobody:x:99:\n", 0644) != 0) {
    std::perror("/tmp/etc/group");
    return -1;
  }
  return 0;
}

// Rewrites from two services at once must not lose the declaration one of
// them made meanwhile. A lock that cannot be had (no /tmp/etc yet) is done
// without: the write then fails and says so.
class AccountsLock {
 public:
  AccountsLock() : fd_(lock_file(kLock, 10000)) {}
  ~AccountsLock() {
    if (fd_ >= 0) unlock_file(fd_);
  }
  // A copy would hold the same descriptor and unlock it a second time.
  AccountsLock(const AccountsLock&) = delete;
  AccountsLock& operator=(const AccountsLock&) = delete;

 private:
  int fd_;
};

}  // namespace

int write_account_files() {
  AccountsLock lock;
  return rewrite_files();
}

int declare_accounts(std::string_view service, const std::vector<Account>& accounts) {
  // The service name becomes a file name below, so it is checked before any path is built from it.
  if (!valid_word(service, "_-")) return -1;
  std::string text;
  for (const Account& a : accounts) {
    // A refused account is dropped and the others are still declared, so a return of 0 does not
    // mean that every account was accepted. Names repeated within the list are caught only when
    // the declaration is read back.
    if (std::string why = refusal(a); !why.empty()) {
      nrv_loginfo("accounts", "an account of %s left out: %s", std::string(service).c_str(), why.c_str());
      continue;
    }
    text += declaration_line(a);
  }
  // The directories come before the lock because the lock file lies in /tmp/etc, and the parent
  // comes before its child.
  if (make_own_dir(kEtcDir, 0700) != 0 || make_own_dir(kDeclarations, 0700) != 0) {
    nrv_loginfo("accounts", "%s refused: a link or not root's own", kDeclarations);
    return -1;
  }
  AccountsLock lock;
  const std::string path = std::string(kDeclarations) + "/" + std::string(service);
  // With no account left the file is removed instead of written. A failed removal counts only if
  // the file still exists, so a service that never declared anything can pass an empty list.
  if (text.empty() ? remove_file(path) != 0 && f_exists(path.c_str()) : write_file(path, text, 0600) != 0) {
    nrv_loginfo("accounts", "cannot write the accounts of %s", std::string(service).c_str());
    return -1;
  }
  // The lock is already held, hence rewrite_files and not write_account_files, which would try to
  // take it again.
  return rewrite_files();
}

}  // namespace nrv
