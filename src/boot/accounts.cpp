// The account files (router/accounts.h) and the writable runtime
// directories.
#include "boot/accounts.h"

#include <cstdio>
#include <string>

#include "boot/defaults.h"
#include "daemons/daemons.h"
#include "platform/sys/crypt.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/accounts.h"
#include "router/dns.h"
#include "router/factory.h"
#include "store/nvram.h"
#include "text/text.h"

namespace {

// An existing directory keeps its mode; a link or someone else's directory
// in its place is refused (the account files would land in it).
bool make_dir_if_missing(const char* path, mode_t mode) {
  if (nrv::make_own_dir(path, mode) == 0) return true;
  nrv_loginfo("mkfiles", "%s refused: a link or not root's own", path);
  return false;
}

void touch(const char* path, mode_t mode) {
  if (!f_exists(path)) nrv::append_file(path, "", mode);
}

int usage() {
  std::fprintf(stderr, "usage: setuserpasswd [username] [password]\n");
  return 22;
}

// The first line of standard input, without its line end.
std::string read_stdin_line() {
  char buf[4096];
  if (!std::fgets(buf, sizeof buf, stdin)) return "";
  std::string text = buf;
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

int start_mkfiles() {
  for (const char* dir : {"/tmp/root", "/tmp/root/.ssh"}) make_dir_if_missing(dir, 0700);
  if (!make_dir_if_missing("/tmp/etc", 0700)) return -1;
  if (nrv::write_account_files() != 0) return -1;

  for (const char* dir : {"/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys"}) make_dir_if_missing(dir, 0700);
  if (make_dir_if_missing("/var/spool/cron/crontabs", 0700)) touch("/var/spool/cron/crontabs/root", 0600);
  for (const char* dir : {"/var/lib", "/var/lib/misc", "/var/tmp"}) make_dir_if_missing(dir, 0700);
  if (make_dir_if_missing("/var/log", 0700)) touch("/var/log/messages", 0644);
  // World-writable, so with the sticky bit: nobody removes or renames what
  // another user made there (such as /tmp/etc).
  nrv::set_mode("/tmp", 01777);

  // The resolver files.
  dns_to_resolv();

  if (nvram_match("unblock", "1")) {
    nvram_unset("unblock");
    start_telnetd();
    start_sshd();
  }
  return 0;
}

int setpasswd_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  start_mkfiles();
  return 0;
}

int setuserpasswd_main(int argc, char** argv) {
  if (argc < 3 || !argv[1] || !argv[2]) return usage();
  std::string user = argv[1];
  // "-" reads the password from standard input, out of sight of the
  // process list.
  std::string pass = std::string(argv[2]) == "-" ? read_stdin_line() : argv[2];
  if (user.empty() || pass.empty()) return usage();

  std::string factory = factory_passwd();
  bool was_factory = factory_password_in_use();
  // The factory password stays recognisable as such: it keeps its own hash.
  bool is_factory = is_factory_password(pass) && nrv::is_crypt_hash(factory);
  char user_hash[40], pass_hash[40];
  if (!zencrypt(user.c_str(), user_hash) || (!is_factory && !zencrypt(pass.c_str(), pass_hash))) {
    std::fprintf(stderr, "setuserpasswd: cannot hash the credentials\n");
    return 1;
  }
  {
    nrv::NvramBatch batch;  // name and password change together
    if (was_factory && !is_factory) nvram_set("unblock", "1");
    nvram_set("http_username", user_hash);
    nvram_set("http_passwd", is_factory ? factory.c_str() : pass_hash);
    nvram_async_commit();
    if (batch.end() != 0) {
      std::fprintf(stderr, "setuserpasswd: the credentials were not changed: %s\n", nrv::nvram_error());
      return 1;
    }
  }
  start_mkfiles();
  return 0;
}
