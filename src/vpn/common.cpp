/*
 * Builds the pieces from which an OpenVPN instance is started: checked settings become
 * configuration lines, key and script files go into the instance's directory, then the modules are
 * loaded and the daemon is launched. Each add_ function appends to the caller's configuration text
 * and leaves out a line whose value is bad, so one bad optional setting doesn't stop the start.
 * The file writers return -1 instead, and the caller gives up. Files must be written before
 * launch, since the daemon reads them by the paths in its configuration.
 */
#include "vpn/common.h"

#include "daemons/family.h"
#include "platform/sys/crypt.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/module_params.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "platform/sys/scripts.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::vpn {

std::string file_in(const char* dir, std::string_view file) { return std::string(dir) + "/" + std::string(file); }
std::string daemon_file(const char* dir, std::string_view file) { return rooted(file_in(dir, file)); }

bool is_word(std::string_view v) {
  if (v.empty() || v.size() > 255 || v[0] == '#' || v[0] == ';') return false;
  // Bytes from 0x80 up are refused too, so UTF-8 text outside ASCII is not a word.
  for (unsigned char c : v)
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  return true;
}

void refused(const char* key) { nrv_loginfo("openvpn", "%s refused: not a valid value", key); }

std::optional<std::string> checked_setting(const char* key, bool (*ok)(std::string_view)) {
  std::string v = nvram_safe_get(key);
  // Empty passes without reaching the check, which itself may refuse it, as is_word does. Callers
  // therefore have two cases to test before using the value: nullopt and "".
  if (v.empty()) return v;
  if (!ok(v)) {
    refused(key);
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> word_setting(const char* key) { return checked_setting(key, is_word); }

bool script_ifname(std::string_view name) { return valid_ifname(name) && valid_word(name, "._-"); }

std::string script_wan_face() {
  std::string wan = safe_get_wan_face();
  if (wan.empty() || script_ifname(wan)) return wan;
  nrv_loginfo("openvpn", "uplink interface refused for the VPN's rules: not a plain name");
  return {};
}

bool known_proto(std::string_view p) {
  for (const char* k : {"udp", "udp4", "udp6", "tcp", "tcp4", "tcp6", "tcp-server", "tcp4-server", "tcp6-server",
                        "tcp-client", "tcp4-client", "tcp6-client"})
    if (p == k) return true;
  return false;
}

bool udp_proto(std::string_view p) { return p == "udp" || p == "udp4" || p == "udp6"; }

bool number_in(std::string_view v, long long lo, long long hi) { return parse_number(v, lo, hi).has_value(); }

namespace {

std::string key_of(const char* prefix, const char* name) { return std::string(prefix) + "_" + name; }

}  // namespace

void add_data_ciphers(std::string& conf, const char* prefix) {
  std::string list;
  for (const char* n : {"dc1", "dc2", "dc3"}) {
    const std::string key = key_of(prefix, n);
    auto v = word_setting(key.c_str());
    // A bad or empty entry drops out alone. With dc1 "AES-256-GCM", dc2 empty and dc3
    // "AES-128-GCM" the line becomes "data-ciphers AES-256-GCM:AES-128-GCM".
    if (!v || v->empty()) continue;
    list += (list.empty() ? "" : ":") + *v;
  }
  if (!list.empty()) conf += "data-ciphers " + list + "\n";
}

void add_compression(std::string& conf, const char* prefix) {
  const std::string key = key_of(prefix, "lzo");
  const std::string v = nvram_safe_get(key);
  if (v.empty() || v == "off") return;
  // These values are whole directives and are written as they stand; "yes", "no" and "adaptive"
  // are only arguments of "comp-lzo". So "no" still writes a line, unlike "off".
  if (v == "compress lz4" || v == "compress lz4-v2" || v == "compress")
    conf += v + "\n";
  else if (v == "yes" || v == "no" || v == "adaptive")
    conf += "comp-lzo " + v + "\n";
  else
    refused(key.c_str());
}

void add_mtu(std::string& conf, const char* prefix, std::string_view proto) {
  auto in_range = [](long long lo, long long hi) {
    return [lo, hi](const std::string& v) { return number_in(v, lo, hi); };
  };
  const std::string mtu_key = key_of(prefix, "mtu"), frag_key = key_of(prefix, "fragment");
  const std::string mtu = nvram_safe_get(mtu_key), frag = nvram_safe_get(frag_key);
  if (!mtu.empty() && mtu != "0") {
    if (in_range(576, 65535)(mtu))
      conf += "tun-mtu " + mtu + "\n";
    else
      refused(mtu_key.c_str());
  }
  // OpenVPN takes "fragment" only over UDP, so with TCP the setting is passed over without a log
  // entry.
  if (!frag.empty() && udp_proto(proto)) {
    if (in_range(68, 65535)(frag)) {
      conf += "fragment " + frag + "\n";
      if (nvram_matchi(key_of(prefix, "mssfix"), 1)) conf += "mssfix\n";
      // Returning here keeps "mtu-disc yes" out of a configuration that fragments. A refused
      // value, say 20, falls through and gets that line.
      return;
    }
    refused(frag_key.c_str());
  }
  conf += "mtu-disc yes\n";
}

void add_management(std::string& conf, const char* dir, int port) {
  const std::string pw = random_token(24);
  // The password file comes before the lines that name it: if it can't be written, the
  // configuration must not point to it. The start goes on without the interface.
  if (pw.empty() || write_file(file_in(dir, "management.pw"), pw + "\n", 0600) != 0) {
    nrv_loginfo("openvpn", "management interface left off: no password could be made");
    return;
  }
  conf += format("management 127.0.0.1 %d %s\n", port, daemon_file(dir, "management.pw").c_str());
  conf += "management-log-cache 100\n";
}

int write_key_files(const char* dir, std::span<const openvpn::KeyFile> keys) {
  for (const openvpn::KeyFile& k : keys) {
    const std::string path = file_in(dir, k.file);
    if (nvram_empty(k.key)) {
      // Stops at the first failed write below, but files already written or removed stay that way.
      remove_file(path);
      continue;
    }
    if (write_nvram(path.c_str(), k.key, 0600) != 0) {
      nrv_loginfo("openvpn", "cannot write %s", path.c_str());
      return -1;
    }
  }
  return 0;
}

int write_instance_file(const char* dir, std::string_view file, std::string_view text, mode_t mode) {
  const std::string path = file_in(dir, file);
  if (write_file(path, text, mode) == 0) return 0;
  nrv_loginfo("openvpn", "cannot write %s", path.c_str());
  return -1;
}

void load_modules(bool client) {
  insmod("tun");
  static const char* const kServer[] = {"geniv", "seqiv", "ctr", "chacha20_generic", "chacha20_x86_64",
                                        "chacha20_ssse3-x86_64", "chacha20_avx512vl-x86_64", "chacha20_avx2-x86_64",
                                        "poly1305_generic", "poly1305_x86_64", "chacha20poly1305", "ghash_generic",
                                        "gcm", "ccm", "ovpn-dco-v2"};
  static const char* const kClient[] = {"geniv", "seqiv", "ghash_generic", "ctr", "chacha20_generic",
                                        "chacha20_x86_64", "chacha20_ssse3-x86_64", "chacha20_avx512vl-x86_64",
                                        "chacha20_avx2-x86_64", "poly1305_generic", "poly1305_x86_64",
                                        "chacha20poly1305", "gcm", "ccm", "ovpn-dco-v2"};
  // Both lists must keep the same length, now 15: std::span takes the array's length into its
  // type, and the two arms of the conditional need one common type. They hold the same modules in
  // a different order.
  modprobe_all(client ? std::span(kClient) : std::span(kServer));
}

int launch(const char* program, const char* dir, const char* process) {
  // OpenVPN writes its pid file there.
  mkdir_p("/var/run", 0755);
  // Here `dir` is a bare name below "/tmp", not a path as in the functions above: the server
  // passes "openvpn", which gives "/tmp/openvpn/openvpn.conf".
  Argv argv{program, "--config", rooted(format("/tmp/%s/openvpn.conf", dir)), "--daemon"};
  if (nvram_matchi("use_crypto", 1)) {
    insmod("cryptodev");
    argv.add("--engine").add("devcrypto");
  } else {
    rmmod("cryptodev");
  }
  int rc = argv.start_daemon(process);
  nrv_logstart("openvpn", rc);
  return rc;
}

std::string script_head(bool functions) {
  std::string s = "#!/bin/sh\n" + script_preamble() + "set -f\n";
  if (!functions) return s;
  return s +
         "ipv4() {\n"
         "  case \"$1\" in ''|*[!0-9.]*|.*|*.|*..*) return 1 ;; esac\n"
         "  o=$IFS; IFS=.; set -- $1; IFS=$o\n"
         "  [ $# -eq 4 ] || return 1\n"
         "  for n; do [ ${#n} -le 3 ] && [ \"$n\" -le 255 ] || return 1; done\n"
         "}\n"
         "log() {\n"
         "  [ -n \"$NRV_ROOT\" ] || logger -t openvpn -- \"$1\" 2>/dev/null\n"
         "  [ -z \"$NRV_LOG\" ] || printf 'openvpn: %s\\n' \"$1\" >> \"$NRV_LOG\"\n"
         "}\n";
}

std::string self(const char* name) { return sh_quote(program_command(name)); }
std::string quoted_path(std::string_view path) { return sh_quote(rooted(path)); }

std::string add_text(const FwRule& r) {
  return del_text(r) + r.tool + (r.append ? " -A " : " -I ") + r.chain + " " + r.rule + "\n";
}

// Errors are discarded because the rule may not be there, as on a first run. The deletion must
// spell the rule exactly as add_text does, so both take it from the same FwRule.
std::string del_text(const FwRule& r) { return r.tool + " -D " + r.chain + " " + r.rule + " 2>/dev/null\n"; }

}  // namespace nrv::vpn
