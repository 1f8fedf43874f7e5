// samba3: the kernel's SMB share server (its user-space half ksmbd.mountd,
// the user database, the kernel module) and the discovery daemon wsdd2.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/crypt.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/module_params.h"
#include "platform/sys/modules.h"
#include "router/accounts.h"
#include "router/daemon_control.h"
#include "router/daemon_support.h"
#include "router/shares.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kTag = "samba3";
constexpr const char* kUserDb = "/tmp/smb.db";
// Share users' accounts: uid 1000 + the user's place in the list, one group.
constexpr int kFirstUid = 1000, kShareGid = 1000;
constexpr const char* kModules =
    "nls_base nls_utf8 crc32_generic libdes des_generic md4 md5 hmac sha256_generic sha512_generic cmac aes_generic "
    "ecb ccm gcm aead2 arc4";

std::string conf() { return getdefaultconfig("samba3", "smb.conf"); }

bool lower_in(std::string_view v, std::initializer_list<std::string_view> words) {
  std::string low(v);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(words.begin(), words.end(), low) != words.end();
}

// One "name = value" line of the [global] section when the value passes.
template <class Ok>
void global_line(std::string& text, const char* name, const char* key, Ok ok) {
  std::string_view v = nvram_safe_get(key);
  if (v.empty()) return;
  if (!ok(v)) {
    nrv_loginfo(kTag, "%s refused: not a valid value", key);
    return;
  }
  text += nrv::format("\t%s = %s\n", name, std::string(v).c_str());
}

bool netbios(std::string_view v) { return v.size() <= 15 && nrv::valid_word(v, "_-"); }
bool protocol(std::string_view v) {
  return lower_in(v, {"smb2_02", "smb2_10", "smb3_00", "smb3_02", "smb3_11", "smb2", "smb3"});
}

std::string global_section() {
  std::string text = "[global]\n";
  global_line(text, "netbios name", "router_name", netbios);
  global_line(text, "server string", "samba3_srvstr", [](std::string_view v) { return v.size() <= 255 && nrv::safe_text(v); });
  global_line(text, "workgroup", "samba3_workgrp", netbios);
  global_line(text, "map to guest", "samba3_guest", [](std::string_view v) { return lower_in(v, {"never", "bad user"}); });
  text += "\tguest account = nobody\n";
  global_line(text, "server min protocol", "samba3_min_proto", protocol);
  global_line(text, "server max protocol", "samba3_max_proto", protocol);
  std::string_view max = nvram_safe_get("samba3_max_proto");
  if (protocol(max) && lower_in(max.substr(0, 4), {"smb3"}) && !nvram_match("samba3_encrypt", "off"))
    global_line(text, "smb3 encryption", "samba3_encrypt",
                [](std::string_view v) { return lower_in(v, {"auto", "mandatory", "disabled"}); });
  text +=
      "\tinterfaces = br0\n"
      "\tbind interfaces only = yes\n"
      "\tserver signing = auto\n"
      "\tsmb2 leases = yes\n"
      "\tdeadtime = 15\n"
      "\tmax open files = 10000\n";
  return text;
}

// The share sections, for the users that may use SMB. A share meant for
// some users that has none of them left is left out: an empty user list
// would open it to every user.
std::string share_sections(const std::vector<ShareUser>& users) {
  std::set<std::string_view> smb_users;
  for (const ShareUser& u : users)
    if (u.samba) smb_users.insert(u.name);
  std::string text;
  for (const Share& s : getsamba3shares()) {
    if (!s.samba) continue;
    std::string valid;
    for (const std::string& u : s.users)
      if (smb_users.count(u)) valid += (valid.empty() ? "" : ",") + u;
    if (valid.empty() && !s.guest) {
      nrv_loginfo(kTag, "share \"%s\" has no user allowed on it: left out", s.label.c_str());
      continue;
    }
    text += "\n[" + s.label + "]\n";
    text += "\tcomment = " + (s.comment.empty() ? s.label : s.comment) + "\n";
    text += "\tpath = " + daemon_path(share_path(s.mp, s.sd)) + "\n";
    text += nrv::format("\tread only = %s\n", s.read_only ? "yes" : "no");
    text += nrv::format("\tguest ok = %s\n", s.guest ? "yes" : "no");
    if (!valid.empty()) text += "\tvalid users = " + valid + "\n";
    text += "\tforce user = root\n";
  }
  return text;
}

// Adds (or updates) a user of the share server's database; the password
// goes on its standard input, never on a command line.
void register_user(const std::string& name, const std::string& password) {
  const std::string input = password + "\n" + password + "\n";
  std::vector<std::string> argv{"ksmbd.adduser", "-a", name, "-i", daemon_path(kUserDb), "-c", daemon_path(conf())};
  if (nrv::run_with_input(argv, input) == 0) return;
  argv[1] = "-u";
  if (nrv::run_with_input(argv, input) != 0) nrv_loginfo(kTag, "cannot register the share user %s", name.c_str());
}

void load_modules() {
  insmod(kModules);
  long long conns = nrv::parse_number(nvram_safe_get("samba3_connlimit"), 1, 65535).value_or(16);
  const std::string limit = nrv::format("connlimit=%lld", conns);
  if (nvram_matchi("module_testing", 1))
    insmod_file("/jffs/modules_debug/ksmbd.ko", {limit});
  else
    insmod_params("ksmbd", {limit});
}

// The discovery daemon, started afresh.
void restart_wsdd2() {
  stop_daemon("wsdd2", "windows service discovery daemon");
  auto word = [](const char* key, const char* fallback) {
    std::string_view v = nvram_safe_get(key);
    return !v.empty() && v.size() <= 32 && nrv::valid_word(v, "._-") ? std::string(v) : std::string(fallback);
  };
  nrv::Argv argv{"wsdd2", "-d"};
  std::string_view name = nvram_safe_get("router_name"), group = nvram_safe_get("samba3_workgrp");
  if (netbios(name)) argv.add("-N").add(name);
  if (netbios(group)) argv.add("-G").add(group);
  argv.add("-b").add(nrv::format("vendor:norvane,model:%s,sku:%s", word("NRV_BOARD", "unknown").c_str(),
                                 word("os_version", "unknown").c_str()));
  argv.start_daemon("wsdd2");
}

int start_share_server() {
  if (!nvram_matchi("txworkq", 1)) {
    nvram_set("txworkq", "1");
    nvram_commit();
  }
  for (const char* dir : {"/var/run", "/var/cache"}) own_dir(kTag, dir, 0755);
  for (const char* dir : {"/var/samba", "/var/run/samba", "/var/cache/samba"}) own_dir(kTag, dir, 0700);
  if (!f_exists("/var/samba/smbpasswd")) nrv::write_file("/var/samba/smbpasswd", "", 0600);

  const bool advanced = nvram_matchi("samba3_advanced", 1);
  const std::vector<ShareUser> users = advanced ? std::vector<ShareUser>{} : getsamba3users();
  // The share users' accounts in place of the earlier ones: a user taken
  // off the list loses its account.
  std::vector<nrv::Account> accounts;
  for (size_t i = 0; i < users.size(); ++i)
    if (users[i].samba)
      accounts.push_back({users[i].name, static_cast<unsigned>(kFirstUid + i), kShareGid, "Share User,,,", "/var",
                          "/bin/false"});
  if (nrv::declare_accounts(kTag, accounts) != 0) {
    nrv_loginfo(kTag, "cannot write the account files");
    return -1;
  }
  std::string text;
  if (advanced) {
    text = nvram_safe_get("samba3_conf");
  } else {
    text = global_section();
    text += share_sections(users);
  }
  if (write_daemon_file(kTag, conf(), text, 0644) != 0) return -1;
  // The user database afresh, private: it holds the password hashes, one
  // "user:<NT hash in base64>" line each, as ksmbd.adduser writes them. A
  // password beyond 7-bit ASCII is registered by ksmbd.adduser itself, which
  // makes its UTF-16 form. The guest account ("nobody") is the server's own,
  // with no password, used only on shares open to guests: it is not
  // registered with one.
  std::string db;
  std::vector<const ShareUser*> by_adduser;
  for (const ShareUser& u : users) {
    if (!u.samba) continue;
    if (auto nt = nrv::nt_hash(u.password))
      db += u.name + ":" + nrv::base64(*nt) + "\n";
    else
      by_adduser.push_back(&u);
  }
  if (write_daemon_file(kTag, kUserDb, db, 0600) != 0) return -1;
  for (const ShareUser* u : by_adduser) register_user(u->name, u->password);

  load_modules();
  restart_wsdd2();
  if (reload_daemon("ksmbd.mountd") == 0) return 0;
  return nrv::Argv{"ksmbd.mountd", "-c", daemon_path(conf()), "-u", daemon_path(kUserDb)}.start_daemon("ksmbd.mountd");
}

const Member kSamba3{.name = "samba3",
                     .enable_key = "samba3_enable",
                     .enable_is_one = true,
                     .flags = kReload,
                     .launch = start_share_server};

}  // namespace
}  // namespace nrv::daemons

int start_samba3() { return nrv::daemons::start_member(nrv::daemons::kSamba3); }
int restart_samba3() { return start_samba3(); }
