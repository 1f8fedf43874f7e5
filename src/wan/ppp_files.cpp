/*
 * Turns nvram settings into the text pppd and xl2tpd read, and writes it with mode 0600. For each
 * link a builder returns the whole text, or none once a value is refused, and a writer hands that
 * result to write_or_say, which leaves the file alone when there is no text. The PPPoE builder
 * reads the credentials itself and puts the password in its options. The PPTP and L2TP builders
 * take just the user from the caller, so those links also need write_ppp_secrets called with the
 * same user.
 */
#include "wan/ppp_files.h"

#include <cstdio>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/links.h"

namespace nrv::wan {
namespace {

// Counted in bytes, not in displayed characters.
constexpr size_t kCredentialMax = 79;

std::string clipped(const char* key) {
  std::string v = nvram_safe_get(key);
  if (v.size() > kCredentialMax) v.resize(kCredentialMax);
  return v;
}

// Logs the key and not its value, so a rejected password does not reach the log.
void refused(const char* key) { nrv_loginfo("wan", "%s refused: not a valid value", key); }

// A number setting within [lo, hi]; none otherwise.
std::optional<long long> number(const char* key, long long lo, long long hi) {
  // An out-of-range setting is dropped without a log line; callers then omit the option or fall
  // back to 0.
  return parse_number(nvram_safe_get(key), lo, hi);
}

// A discovery tag (service name, host-unique tag), quoted: blanks and quotes
// stay inside the one option.
std::optional<std::string> tag(const char* key) {
  // An empty setting means the option is not wanted, so it yields none without logging.
  std::string v = nvram_safe_get(key);
  if (v.empty()) return std::nullopt;
  if (auto q = ppp_quoted(v, '\'')) return q;
  refused(key);
  return std::nullopt;
}

std::optional<std::string> quoted_user(std::string_view user) {
  auto q = ppp_quoted(user, '\'');
  if (!q) refused("ppp_username");
  return q;
}

// A tunnel server as a pppd "pty" command may name it (the line runs through
// a shell): a host name or an IPv4 address.
bool valid_server(std::string_view server) { return valid_hostname(server) || parse_ipv4(server).has_value(); }

// Only a match with 0 gives "no"; any other number counts as yes.
const char* yes_no(const char* key) { return nvram_matchi(key, 0) ? "no" : "yes"; }

int write_or_say(const char* path, const std::optional<std::string>& text, mode_t mode) {
  // No text means the builder refused a value and has logged it, so the file stays as it was and
  // nothing more is said.
  if (!text) return -1;
  if (write_file(path, *text, mode) < 0) {
    // perror comes before the log call, which could change errno.
    std::perror(rooted(path).c_str());
    nrv_loginfo("wan", "%s: cannot write", path);
    return -1;
  }
  return 0;
}

}  // namespace

int make_ppp_dir() {
  // The directory comes first because the hook links live in it. A failed step does not stop the
  // later ones, but any failure makes the result -1.
  int rc = mkdir_p("/tmp/ppp", 0700);
  for (const char* hook : {"/tmp/ppp/ip-up", "/tmp/ppp/ip-down"})
    if (make_hook_link(hook) < 0) rc = -1;
  return rc;
}

std::optional<std::string> ppp_quoted(std::string_view value, char quote) {
  std::string out(1, quote);
  for (char c : value) {
    // Without the cast, bytes above 0x7f could be negative where char is signed and would be taken
    // for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      // pppd reads "\ooo" as the byte: the value stays whole on its line.
      const char octal[] = {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
                            static_cast<char>('0' + (u & 7)), 0};
      // Always three digits, so a digit that follows in the value is not read as part of the
      // escape. A newline (10) gives 0, 1, 2, hence \012; 0x7f gives \177.
      out += octal;
      continue;
    }
    // Only the enclosing kind of quote needs a backslash; the other kind is ordinary text inside
    // the word.
    if (c == quote || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

std::string ppp_word(std::string_view value) {
  // An empty value is not plain: it must become a pair of quotes, or the word would vanish from
  // its line.
  bool plain = !value.empty();
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    plain = plain && u > 0x20 && u != 0x7f && c != '"' && c != '\'' && c != '\\' && c != '#';
  }
  return plain ? std::string(value) : *ppp_quoted(value, '"');
}

// pppd looks a secret up by the name on its "user" line. Taking both from here cuts them at the
// same length, so a long name still matches.
PppCredentials ppp_credentials() { return {clipped("ppp_username"), clipped("ppp_passwd")}; }

std::optional<std::string> pppoe_options_text(std::string_view nic, bool dual) {
  if (!valid_ifname(nic)) {
    nrv_loginfo("wan", "PPPoE interface %.*s refused: not an interface name", static_cast<int>(nic.size()), nic.data());
    return std::nullopt;
  }
  const PppCredentials c = ppp_credentials();
  auto user = ppp_quoted(c.user, '\'');
  auto password = ppp_quoted(c.password, '\'');
  if (!user) refused("ppp_username");
  if (!password) refused("ppp_passwd");
  if (!user || !password) return std::nullopt;

  // Dual mode overrides the demand setting; the flag then picks the connect line, the idle block
  // and the IPv6 form below.
  const bool demand = !dual && nvram_matchi("ppp_demand", 1);
  std::string t;
  if (demand) t += "connect true\n";
  t += "plugin /usr/lib/rp-pppoe.so\n";
  // The tags are arguments on the plugin's own line, which is why that line is ended only after
  // both, as in: plugin /usr/lib/rp-pppoe.so rp_pppoe_service 'isp' host-uniq 'ab'.
  if (auto s = tag("pppoe_service")) t += " rp_pppoe_service " + *s;
  if (auto h = tag("pppoe_host_uniq")) t += " host-uniq " + *h;
  t += "\n";
  t += "nic-" + std::string(nic) + "\n";
  t += nvram_matchi("ppp_compression", 1) ? "mppc\n" : "noccp\nnomppc\n";
  t += "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n";
  const std::string mppe = nvram_safe_get("ppp_mppe");
  // This setting goes in unquoted since it may hold several words; '#' is barred because pppd
  // would read the rest as a comment. A refused value falls back to "nomppe".
  if (!mppe.empty() && safe_text(mppe, "#")) {
    t += mppe + "\n";
  } else {
    if (!mppe.empty()) refused("ppp_mppe");
    t += "nomppe\n";
  }
  if (nvram_matchi("ppp_mlppp", 1)) t += "mp\n";
  t += "usepeerdns\nuser " + *user + "\npassword " + *password + "\n";
  t += nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0\n" : "default-asyncmap\n";
  // With "mtu_enable" one number sets both directions; otherwise each has its own setting. An
  // invalid number writes no line, which leaves pppd's default.
  if (nvram_matchi("mtu_enable", 1)) {
    if (auto m = number("wan_mtu", 1, 65535)) t += "mtu " + std::to_string(*m) + "\nmru " + std::to_string(*m) + "\n";
  } else {
    if (auto m = number("pppoe_ppp_mtu", 1, 65535)) t += "mtu " + std::to_string(*m) + "\n";
    if (auto m = number("pppoe_ppp_mru", 1, 65535)) t += "mru " + std::to_string(*m) + "\n";
  }
  if (nvram_matchi("ppp_debug", 1)) t += "debug\n";
  if (demand) {
    // pppd counts idle time in seconds: a setting of 5 gives idle 300 and an echo interval of 600.
    // The upper bound of 1000000 keeps the products far from overflow.
    long long idle = number("ppp_idletime", 0, 1000000).value_or(0) * 60;
    // In demand mode pppd brings the interface up before it has a peer, so it needs placeholder
    // addresses; the two ipcp-accept options let the negotiated ones replace them.
    t += "demand\nidle " + std::to_string(idle) + "\n10.112.112.112:10.112.112.113\nlcp-echo-interval " +
         std::to_string(idle * 2) +
         "\nlcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n";
  } else {
    t += "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";
  }
  if (nvram_matchi("ipv6_enable", 1)) {
    // The part after the comma is the remote interface identifier, which demand mode needs before
    // any negotiation.
    if (dual)
      t += "ipv6 ,\n";
    else
      t += demand ? "+ipv6\nipv6 ,::123\n" : "+ipv6\n";
  }
  return t;
}

int write_pppoe_options(std::string_view nic, bool dual) {
  return write_or_say("/tmp/ppp/options.pppoe", pppoe_options_text(nic, dual), 0600);
}

std::optional<std::string> pptp_options_text(std::string_view server, std::string_view user) {
  // Checked before anything is built, because the name goes unescaped into the shell command
  // below.
  if (!valid_server(server)) {
    nrv_loginfo("wan", "PPTP server %.*s refused: not a host name or an IPv4 address", static_cast<int>(server.size()),
                server.data());
    return std::nullopt;
  }
  auto u = quoted_user(user);
  if (!u) return std::nullopt;
  std::string t = "defaultroute\nusepeerdns\n";
  // Opens a single quote that stays open across the optional arguments; both branches of the
  // "pptp_synchronous" choice close it.
  t += "pty 'pptp " + std::string(server);
  if (auto local = parse_ipv4(nvram_safe_get("wan_ipaddr"))) t += " --localbind " + ipv4_text(*local);
  t += " --nolaunchpppd";
  if (nvram_matchi("pptp_reorder", 0)) t += " --nobuffer";
  // The pptp client's --sync and pppd's "sync" must go together, or the two ends of the pty would
  // frame data differently.
  t += nvram_matchi("pptp_synchronous", 1) ? " --sync'\nsync\n" : "'\n";
  t += "user " + *u + "\n";
  if (nvram_matchi("mtu_enable", 1))
    if (auto m = number("wan_mtu", 1, 65535)) t += "mtu " + std::to_string(*m) + "\n";
  if (nvram_matchi("ppp_demand", 1)) {
    long long idle = number("ppp_idletime", 0, 1000000).value_or(0) * 60;
    t += "idle " + std::to_string(idle) +
         "\ndemand\npersist\n10.64.64.64:10.112.112.112\nipcp-accept-remote\nipcp-accept-local\nconnect true\n"
         "noipdefault\nktune\n";
  }
  t += nvram_matchi("pptp_encrypt", 0) ? "nomppe\nnoccp\n" : "mppe required,stateless\n";
  t += "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\nlcp-echo-interval 3\n"
       "lcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";
  // The administrator's own pppd options, as they stand.
  t += nvram_safe_get("pptp_extraoptions");
  // No newline is added after the extra options, so anything appended later must start its own
  // line.
  return t;
}

std::optional<std::string> l2tp_options_text(std::string_view user) {
  auto u = quoted_user(user);
  if (!u) return std::nullopt;
  std::string t;
  if (nvram_matchi("mtu_enable", 1))
    if (auto m = number("wan_mtu", 1, 65535)) t += "mtu " + std::to_string(*m) + "\nmru " + std::to_string(*m) + "\n";
  t += "defaultroute\nusepeerdns\nuser " + *u + "\n";
  if (nvram_matchi("ppp_demand", 1)) {
    long long idle = number("ppp_idletime", 0, 1000000).value_or(0) * 60;
    t += "idle " + std::to_string(idle) + "\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\nktune\n";
  }
  t += "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n";
  // MPPE takes its keys from the MS-CHAP exchange, hence the demand for that authentication when
  // encryption is on.
  t += nvram_matchi("l2tp_encrypt", 0) ? "nomppe\nnoccp\n" : "mppe required,stateless\nrequire-mschap-v2\n";
  t += "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\nlock\nnoauth\n";
  if (nvram_matchi("ipv6_enable", 1)) t += "+ipv6\n";
  return t;
}

std::optional<std::string> xl2tpd_conf_text(std::string_view user) {
  const std::string server = nvram_safe_get("l2tp_server_name");
  if (!valid_server(server)) {
    refused("l2tp_server_name");
    return std::nullopt;
  }
  auto lns = parse_ipv4(nvram_safe_get("l2tp_server_ip"));
  if (!lns) {
    refused("l2tp_server_ip");
    return std::nullopt;
  }
  // The value runs to the end of its line; ';' would start a comment.
  if (user.empty() || !safe_text(user, ";")) {
    refused("ppp_username");
    return std::nullopt;
  }
  std::string t =
      "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\ndebug state = no\n"
      "debug tunnel = no\n";
  t += "[lac " + server + "]\nlns = " + ipv4_text(*lns) + "\n";
  t += std::string("require chap = ") + yes_no("l2tp_req_chap") + "\n";
  t += std::string("refuse pap = ") + yes_no("l2tp_ref_pap") + "\n";
  t += "redial = yes\nredial timeout = 15\n";
  t += std::string("require authentication = ") + yes_no("l2tp_req_auth") + "\n";
  t += "name = " + std::string(user) + "\n";
  // Must name the file write_l2tp_files writes; rooted gives xl2tpd the real path.
  t += "pppoptfile = " + rooted("/tmp/ppp/options.l2tp") + "\nlength bit = yes\n";
  return t;
}

int write_pptp_file(std::string_view server, std::string_view user) {
  return write_or_say("/tmp/ppp/options.pptp", pptp_options_text(server, user), 0600);
}

int write_l2tp_files(const PppCredentials& c) {
  // A refused configuration returns here, before the options file is touched.
  if (write_or_say("/tmp/xl2tpd/xl2tpd.conf", xl2tpd_conf_text(c.user), 0600) < 0) return -1;
  if (write_or_say("/tmp/ppp/options.l2tp", l2tp_options_text(c.user), 0600) < 0) return -1;
  return 0;
}

int write_ppp_secrets(const PppCredentials& c) {
  auto user = ppp_quoted(c.user, '"');
  auto password = ppp_quoted(c.password, '"');
  if (!user) refused("ppp_username");
  if (!password) refused("ppp_passwd");
  if (!user || !password) return -1;
  // The fields are client, server, secret and addresses; the stars accept any server and any
  // address. User bob with password a"b gives: "bob" * "a\"b" *
  const std::string line = *user + " * " + *password + " *\n";
  // The same line serves both files, so the link can log in whichever of PAP or CHAP the peer asks
  // for.
  for (const char* path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    if (write_or_say(path, line, 0600) < 0) return -1;
  }
  return 0;
}

}  // namespace nrv::wan
