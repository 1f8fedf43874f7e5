// The client's configuration "/tmp/openvpncl/openvpn.conf". Every value is
// checked for its type; a static key runs without the TLS lines it cannot
// be combined with.
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "vpn/client.h"
#include "vpn/common.h"

namespace nrv::vpn {
namespace {

using openvpn::kClientDir;

std::string dir_file(const char* f) { return daemon_file(kClientDir, f); }
bool set(const char* key) { return !nvram_empty(key); }
bool is(const char* key, const char* v) { return nvram_match(key, v); }
std::string get(const char* key) { return nvram_safe_get(key); }

bool host_ok(std::string_view v) { return parse_ipv4(v) || parse_ipv6(v) || valid_hostname(v); }

// "remote <host> <port>" for a server whose address and port are both
// valid; a bad one is logged and left out.
bool add_remote(std::string& c, const std::string& host_key, const std::string& port_key) {
  // An empty host or port returns without a log line, so unused server slots stay quiet; only a
  // filled but invalid one is reported, under its own key.
  const std::string host = get(host_key.c_str()), port = get(port_key.c_str());
  if (host.empty() || port.empty()) return false;
  if (!host_ok(host)) {
    refused(host_key.c_str());
    return false;
  }
  if (!parse_port(port)) {
    refused(port_key.c_str());
    return false;
  }
  c += "remote " + host + " " + port + "\n";
  return true;
}

bool cipher_list_ok(std::string_view v) { return is_word(v) && valid_word(v, "-_:+!@=."); }

}  // namespace

// Both conditions count: with mode 2 chosen but no key stored, client_config goes on with the TLS
// lines.
bool client_static_key() { return is("openvpncl_tls_btn", "2") && set("openvpncl_static"); }

std::string client_dev() {
  const std::string t = get("openvpncl_tuntap");
  return t == "tun" || t == "tap" ? t + "1" : std::string();
}

// Appends to `c` without clearing it, and a missing server is noticed only after many lines are
// in, so on -1 the text is partial and must not be used.
int client_config(std::string& c, bool credentials) {
  const bool static_key = client_static_key();
  const bool tls = !static_key;
  const std::string dev = client_dev(), proto = get("openvpncl_proto");
  if (dev.empty()) {
    refused("openvpncl_tuntap");
    return -1;
  }
  if (!known_proto(proto)) {
    refused("openvpncl_proto");
    return -1;
  }
  // One source of keys is chosen: the static key first, then the PKCS#12 bundle, which stands in
  // for the separate CA, certificate and key files. Those are named one by one, only where their
  // setting holds something.
  if (static_key) {
    c += "secret " + dir_file("static.key") + "\n";
  } else if (is("openvpncl_pkcs", "1") && set("openvpncl_pkcs12")) {
    c += "pkcs12 " + dir_file("cert.p12") + "\n";
  } else {
    if (set("openvpncl_ca")) c += "ca " + dir_file("ca.crt") + "\n";
    if (set("openvpncl_client")) c += "cert " + dir_file("client.crt") + "\n";
    if (set("openvpncl_key")) c += "key " + dir_file("client.key") + "\n";
  }
  add_management(c, kClientDir, 16);
  c += "verb 3\nmute 3\nsyslog\n";
  c += "writepid " + rooted("/var/run/openvpncl.pid") + "\n";
  c += "resolv-retry infinite\nscript-security 2\n";
  // On by default: an unset or unexpected value also gives "nobind"; only "0" leaves it out.
  if (!is("openvpncl_nobind", "0")) c += "nobind\n";
  // In OpenVPN "client" stands for "pull" and "tls-client", neither of which works with a static
  // key.
  if (tls) c += "client\n";
  c += "dev " + dev + "\nproto " + proto + "\n";
  // A setting that is empty or fails the word check gives no line, and OpenVPN then uses its own
  // default.
  for (auto [line, key] : {std::pair{"cipher", "openvpncl_cipher"}, std::pair{"auth", "openvpncl_auth"}})
    if (auto v = word_setting(key); v && !v->empty()) c += std::string(line) + " " + *v + "\n";
  add_data_ciphers(c, "openvpncl");
  if (tls && credentials) c += "auth-user-pass " + dir_file("credentials") + "\n";
  // The first server is required: if it is empty or invalid the build fails, even when servers 2
  // to 5 are filled in.
  if (!add_remote(c, "openvpncl_remoteip", "openvpncl_remoteport")) {
    nrv_loginfo("openvpn", "no server to connect to");
    return -1;
  }
  if (is("openvpncl_multirem", "1")) {
    c += "server-poll-timeout 20\n";
    if (is("openvpncl_randomsrv", "1")) c += "remote-random\n";
    // The result is ignored on purpose of the list: a slot that is empty or bad is left out and
    // the next one is still tried.
    for (int i = 2; i <= 5; ++i) add_remote(c, format("openvpncl_remoteip%d", i), format("openvpncl_remoteport%d", i));
  }
  const std::string scramble = get("openvpncl_scramble");
  if (!scramble.empty() && scramble != "off") {
    auto mode = word_setting("openvpncl_scramble");
    if (mode && *mode == "obfuscate") {
      if (auto pw = word_setting("openvpncl_scrmblpw"); pw && !pw->empty())
        c += "disable-dco\nscramble obfuscate " + *pw + "\n";
    } else if (mode) {
      c += "disable-dco\nscramble " + *mode + "\n";
    }
  }
  add_compression(c, "openvpncl");
  // In policy mode 1 the main default route must stay with the uplink, as only table 10 leads into
  // the tunnel. On tun1 a "redirect-gateway" pushed by the server is therefore ignored; on tap1
  // OpenVPN is told not to configure the device.
  if (policy_mode() && is("openvpncl_spbr", "1")) {
    c += "redirect-private def1\n";
    c += dev == "tun1" ? "pull-filter ignore \"redirect-gateway\"\n" : "ifconfig-noexec\n";
  }
  const std::string tlscip = get("openvpncl_tlscip");
  if (tls && !is("openvpncl_auth", "none") && tlscip != "0") c += "tls-client\n";
  add_mtu(c, "openvpncl", proto);
  if (tls && is("openvpncl_certtype", "1")) c += "remote-cert-tls server\n";
  if (udp_proto(proto)) c += "fast-io\n";
  // The same key file serves three directives and the mode picks one: 1, 4 or 0. Another value,
  // such as 3, gives no line even though the key is set. The trailing 1 of "tls-auth" is the key
  // direction, which has to be the opposite of the server's, by convention 0.
  if (tls && set("openvpncl_tlsauth")) {
    const std::string ta = dir_file("ta.key");
    if (is("openvpncl_tls_btn", "1")) c += "tls-crypt " + ta + "\n";
    else if (is("openvpncl_tls_btn", "4")) c += "tls-crypt-v2 " + ta + "\n";
    else if (is("openvpncl_tls_btn", "0")) c += "tls-auth " + ta + " 1\n";
  }
  // "0" stands for no choice, so it passes the check but gives no line.
  if (tls)
    if (auto v = checked_setting("openvpncl_tlscip", cipher_list_ok); v && !v->empty() && *v != "0")
      c += "tls-cipher " + *v + "\n";
  if (is("wshaper_enable", "1")) c += "passtos\n";
  c += "route-up " + dir_file("route-up.sh") + "\n";
  c += "route-pre-down " + dir_file("route-down.sh") + "\n";
  // The admin's own lines come last and go in as they stand; the line break after them ends a last
  // line that has none.
  c += get("openvpncl_config");
  c += "\n";
  return 0;
}

}  // namespace nrv::vpn
