// The server's configuration "/tmp/openvpn/openvpn.conf", from the settings.
// Every value is checked for its type and printed back; what OpenVPN would
// refuse is mended: a static key runs point to point (never with the
// server directives, which need TLS), a server without a DH file offers
// elliptic-curve key exchange ("dh none"), an empty cipher list is not
// written.
#include "vpn/server.h"

#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/flash.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "vpn/common.h"

namespace nrv::vpn {
namespace {

using openvpn::kServerDir;

std::string dir_file(const char* f) { return daemon_file(kServerDir, f); }

bool set(const char* key) { return !nvram_empty(key); }
bool is(const char* key, const char* v) { return nvram_match(key, v); }

bool ipv4_ok(std::string_view v) { return parse_ipv4(v).has_value(); }
bool mask_ok(std::string_view v) { return parse_netmask(v).has_value(); }
// "2001:db8::/64": an IPv6 network with its prefix length.
bool ipv6_net_ok(std::string_view v) {
  auto slash = v.find('/');
  return slash != std::string_view::npos && parse_ipv6(v.substr(0, slash)) &&
         parse_number(v.substr(slash + 1), 1, 128);
}

// A cipher-suite text for "tls-cipher": OpenSSL's list syntax.
bool cipher_list_ok(std::string_view v) {
  return is_word(v) && valid_word(v, "-_:+!@=.");
}

// Settings that must all parse for a line to be written; a missing one
// leaves the line out, a bad one is logged.
bool all_ok(std::initializer_list<std::pair<const char*, bool (*)(std::string_view)>> keys) {
  bool ok = true;
  for (auto [key, check] : keys) {
    auto v = checked_setting(key, check);
    if (!v || v->empty()) ok = false;
  }
  return ok;
}

std::string get(const char* key) { return nvram_safe_get(key); }

bool ipv6_on() { return set("openvpn_v6netmask") && nvram_matchi("ipv6_enable", 1); }

// The server's own address: the first host of its pool.
std::string first_host(std::string_view net, std::string_view mask) {
  auto a = parse_ipv4(net);
  auto p = parse_netmask(mask);
  in_addr first = network_of(*a, *p);
  first.s_addr = htonl(ntohl(first.s_addr) + 1);
  return ipv4_text(first);
}

// The DH parameters: the file when it is chosen and set; "dh none" when
// key exchange is by elliptic curve or there is no file, unless the chosen
// cipher suites all need DH parameters.
void add_dh(std::string& c, bool for_key_lines) {
  const bool file = set("openvpn_dh") && is("openvpn_dh_btn", "0");
  if (for_key_lines) {
    if (file) c += "dh " + dir_file("dh.pem") + "\n";
    return;
  }
  if (is("openvpn_dh_btn", "1")) {
    c += "dh none\necdh-curve secp384r1\n";
    return;
  }
  if (file) return;
  const std::string tls = get("openvpn_tlscip");
  if (!tls.empty() && tls != "0" && tls.find("ECDHE") == std::string::npos && tls.find("DHE") != std::string::npos) {
    nrv_loginfo("openvpn", "no DH file, and the cipher suites of openvpn_tlscip need one");
    return;
  }
  c += "dh none\n";
}

}  // namespace

bool server_static_key() { return is("openvpn_tls_btn", "2") && set("openvpn_static"); }

bool server_user_auth() {
  const std::string n = get("openvpn_userpassnum");
  return is("openvpn_enuserpass", "1") && n != "0" && !server_static_key();
}

int server_config(std::string& c) {
  const bool static_key = server_static_key();
  const bool tls = !static_key;
  // The key lines.
  if (static_key) {
    c += "secret " + dir_file("static.key") + "\n";
  } else if (is("openvpn_pkcs", "1") && set("openvpn_pkcs12")) {
    add_dh(c, true);
    c += "pkcs12 " + dir_file("cert.p12") + "\n";
  } else {
    add_dh(c, true);
    if (set("openvpn_ca")) c += "ca " + dir_file("ca.crt") + "\n";
    if (set("openvpn_crt")) c += "cert " + dir_file("cert.pem") + "\n";
    if (set("openvpn_key")) c += "key " + dir_file("key.pem") + "\n";
  }
  if (!is("openvpn_switch", "1")) {
    c += get("openvpn_config");
    c += "\n";
    return 0;
  }

  const std::string tuntap = get("openvpn_tuntap");
  const std::string proto = get("openvpn_proto");
  const std::string port = get("openvpn_port");
  if (tuntap != "tun" && tuntap != "tap") {
    refused("openvpn_tuntap");
    return -1;
  }
  if (!known_proto(proto)) {
    refused("openvpn_proto");
    return -1;
  }
  if (!parse_port(port)) {
    refused("openvpn_port");
    return -1;
  }
  const bool tap = tuntap == "tap";
  const bool proxy = is("openvpn_proxy", "1");
  c += "keepalive 10 120\nverb 3\nmute 3\nsyslog\n";
  c += "writepid " + rooted("/var/run/openvpnd.pid") + "\n";
  add_management(c, kServerDir, 14);
  c += "topology subnet\nscript-security 2\n";
  c += "port " + port + "\nproto " + proto + "\n";
  for (auto [line, key] : {std::pair{"auth", "openvpn_auth"}, std::pair{"cipher", "openvpn_cipher"}})
    if (auto v = word_setting(key); v && !v->empty()) c += std::string(line) + " " + *v + "\n";
  add_data_ciphers(c, "openvpn");
  if (tls) {
    c += "client-connect " + dir_file("clcon.sh") + "\n";
    c += "client-disconnect " + dir_file("cldiscon.sh") + "\n";
    c += "client-config-dir " + rooted(jffs_mounted() ? "/jffs/etc/openvpn/ccd" : "/tmp/openvpn/ccd") + "\n";
  }
  const std::string scramble = get("openvpn_scramble");
  if (!scramble.empty() && scramble != "off") {
    if (auto v = word_setting("openvpn_scramble"); v) c += "disable-dco\nscramble " + *v + "\n";
  }
  add_compression(c, "openvpn");
  if (tls) {
    if (!is("openvpn_auth", "none")) c += "tls-server\n";
    if (is("openvpn_dupcn", "1")) c += "duplicate-cn\n";
    if (is("openvpn_dupcn", "0") && is("openvpn_proxy", "0"))
      c += "ifconfig-pool-persist " + dir_file("ip-pool") + " 86400\n";
    if (is("openvpn_cl2cl", "1")) c += "client-to-client\n";
    if (is("openvpn_redirgate", "1"))
      c += ipv6_on() ? "push \"redirect-gateway ipv6 def1\"\n" : "push \"redirect-gateway def1\"\n";
    if (is("openvpn_redirgate", "2") && all_ok({{"lan_ipaddr", ipv4_ok}, {"lan_netmask", mask_ok}})) {
      // The LAN's network under its own mask (a /16 LAN is not its /24).
      const int prefix = *parse_netmask(get("lan_netmask"));
      const in_addr net = network_of(*parse_ipv4(get("lan_ipaddr")), prefix);
      c += "push \"route " + ipv4_text(net) + " " + ipv4_text(prefix_to_mask(prefix)) + " vpn_gateway\"\n";
    }
    if (auto v = checked_setting("openvpn_tlscip", cipher_list_ok); v && !v->empty() && *v != "0")
      c += "tls-cipher " + *v + "\n";
  }
  c += udp_proto(proto) ? "fast-io\n" : "tcp-nodelay\n";
  add_mtu(c, "openvpn", proto);

  // The device and its addresses: a server hands out a pool (TLS only); a
  // static key has one peer. Without them the server cannot start.
  if (!tap) {
    if (!all_ok({{"openvpn_net", ipv4_ok}, {"openvpn_tunmask", mask_ok}})) {
      nrv_loginfo("openvpn", "no valid VPN network (openvpn_net, openvpn_tunmask)");
      return -1;
    }
    if (tls)
      c += "server " + get("openvpn_net") + " " + get("openvpn_tunmask") + "\n";
    else
      c += "ifconfig " + first_host(get("openvpn_net"), get("openvpn_tunmask")) + " " + get("openvpn_tunmask") + "\n";
    c += std::string("dev ") + openvpn::kServerTun + "\n";
    if (tls && ipv6_on() && checked_setting("openvpn_v6netmask", ipv6_net_ok))
      c += "server-ipv6 " + get("openvpn_v6netmask") + "\n";
  } else if (!proxy) {
    const bool pool = tls ? all_ok({{"openvpn_gateway", ipv4_ok}, {"openvpn_mask", mask_ok}, {"openvpn_startip", ipv4_ok},
                                    {"openvpn_endip", ipv4_ok}})
                          : all_ok({{"openvpn_gateway", ipv4_ok}, {"openvpn_mask", mask_ok}});
    if (!pool) {
      nrv_loginfo("openvpn", "no valid bridge addresses (openvpn_gateway, openvpn_mask, openvpn_startip, openvpn_endip)");
      return -1;
    }
    if (tls)
      c += "server-bridge " + get("openvpn_gateway") + " " + get("openvpn_mask") + " " + get("openvpn_startip") + " " +
           get("openvpn_endip") + "\n";
    else
      c += "ifconfig " + get("openvpn_gateway") + " " + get("openvpn_mask") + "\n";
    c += std::string("dev ") + openvpn::kServerTap + "\n";
  } else {
    if (tls) c += is("openvpn_redirgate", "1") ? "server-bridge\n" : "server-bridge nogw\n";
    c += std::string("dev ") + openvpn::kServerTap + "\n";
  }

  if (tls) {
    if (set("openvpn_tlsauth")) {
      const std::string ta = dir_file("ta.key");
      if (is("openvpn_tls_btn", "1")) c += "tls-crypt " + ta + "\n";
      else if (is("openvpn_tls_btn", "4")) c += "tls-crypt-v2 " + ta + "\n";
      else if (is("openvpn_tls_btn", "0")) c += "tls-auth " + ta + " 0\n";
    }
    add_dh(c, false);
  }
  c += "route-up " + dir_file("route-up.sh") + "\n";
  c += "route-pre-down " + dir_file("route-down.sh") + "\n";
  if (tls && set("openvpn_crl")) c += "crl-verify " + dir_file("ca.crl") + "\n";
  if (is("wshaper_enable", "1")) c += "passtos\n";
  if (server_user_auth()) {
    c += "script-security 3\nusername-as-common-name\nverify-client-cert optional\n";
    c += "auth-user-pass-verify " + dir_file("quickAuth.sh") + " via-env\n";
  }
  c += get("openvpn_config");
  c += "\n";
  return 0;
}

}  // namespace nrv::vpn
