// sshd: dropbear with its host key kept in the settings.
#include <string>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/daemon_control.h"
#include "router/factory.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// This path holds the key in two forms in turn: OpenSSH text as written from the setting, then
// dropbear's own form once prepare_sshd has converted it.
constexpr const char* kHostKey = "/tmp/root/.ssh/ssh_host_ed25519_key";
constexpr const char* kConverted = "/tmp/tmp_host_key";

// A new host key, stored in the settings in OpenSSH form.
void generate_host_key() {
  // With the old file gone, a failed dropbearkey cannot lead to the previous key being converted
  // and stored as a new one.
  nrv::remove_file(kHostKey);
  eval_va_silence("dropbearkey", "-t", "ed25519", "-f", daemon_path(kHostKey));
  eval_va_silence("dropbearconvert", "dropbear", "openssh", daemon_path(kHostKey), daemon_path(kConverted));
  std::string text = nrv::read_file(kConverted).value_or("");
  if (text.size() > 4095) text.resize(4095);
  nrv::remove_file(kConverted);
  // A failed conversion gives empty text and leaves the setting as it was. The call after this one
  // replaces dropbear's form of the file with the OpenSSH text that prepare_sshd expects to
  // convert.
  if (!text.empty()) nvram_set("sshd_ed25519_host_key", text);
  write_key_file("sshd_ed25519_host_key", kHostKey);
  nvram_commit();
}

int prepare_sshd() {
  if (!own_dir("dropbear", "/tmp/root/.ssh", 0700)) return -1;
  if (!nvram_matchi("sshd_keyready", 1)) nrv::remove_file("/tmp/id_ed25519_ssh");
  // A key that cannot be written from the setting is replaced by a new one.
  if (write_key_file("sshd_ed25519_host_key", kHostKey) != 0) generate_host_key();
  // generate_host_key returns nothing, so its failure shows only in the absence of the file.
  if (!f_exists(kHostKey)) {
    nrv_loginfo("dropbear", "no host key, not started");
    return -1;
  }
  // The conversion is done in place and has to follow both ways of getting the key, since each
  // leaves OpenSSH text that the -r option is not meant to receive.
  eval_va_silence("dropbearconvert", "openssh", "dropbear", daemon_path(kHostKey), daemon_path(kHostKey));
  nvram_unset("sshd_dss_host_key");
  // The result is not checked: without authorized keys the server can still start.
  write_key_file("sshd_authorized_keys", "/tmp/root/.ssh/authorized_keys");
  // dropbear does not start without its banner file.
  if (!f_exists("/tmp/loginprompt")) nrv::write_file("/tmp/loginprompt", "");
  return 0;
}

int sshd_args(nrv::Argv& argv) {
  std::string_view port = nvram_safe_get("sshd_port"), rw = nvram_safe_get("sshd_rw");
  if (!value_ok("dropbear", "sshd_port", port, Check::kPort, 5)) return -1;
  // The receive window may be 1 to 10485760 bytes (10 MiB).
  if (!nrv::parse_number(rw, 1, 10 * 1024 * 1024)) {
    nrv_loginfo("dropbear", "sshd_rw refused: not a valid value");
    return -1;
  }
  argv.add("dropbear").add("-b").add(daemon_path("/tmp/loginprompt")).add("-r").add(daemon_path(kHostKey));
  argv.add("-p").add(port).add("-W").add(rw);
  // In dropbear -s turns password logins off, so unless the setting is exactly 1 only keys are
  // accepted. The -a below lets other hosts connect to forwarded ports.
  if (!nvram_matchi("sshd_passwd_auth", 1)) argv.add("-s");
  if (nvram_matchi("sshd_forwarding", 1)) argv.add("-a");
  return 0;
}

bool sshd_wanted() { return !factory_password_in_use(); }

const Member kSshd{.name = "sshd",
                   .enable_key = "sshd_enable",
                   .enable_fn = sshd_wanted,
                   .prepare = prepare_sshd,
                   .build_args = sshd_args};

}  // namespace
}  // namespace nrv::daemons

// The RSA key setting is removed first, and so goes even when the member is then not started.
int start_sshd() {
  nvram_unset("sshd_rsa_host_key");
  return nrv::daemons::start_member(nrv::daemons::kSshd);
}
