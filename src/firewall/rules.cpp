/*
 * Builds the text of an iptables restore file in memory from the stored settings and a snapshot of
 * the system. The snapshot is taken first; generate() then derives the shared values from it once
 * and hands them to the table builders, which append their lines to one Rules object. Lines for
 * the filter table that come up while nat is being written wait in side buffers until they are
 * flushed into the text. Values from settings pass through small parsers that log a bad one and
 * return nothing, so the caller can leave out that entry and carry on.
 */
#include "firewall/rules.h"
#include "text/lists.h"
#include "text/text.h"

#include <charconv>
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/net/ifaddr.h"
#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/sys/log.h"
#include "router/wan.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

// Pieces of a line gathered on the stack and added to the string at once:
// one append per line instead of one per piece.
class LineBuffer {
 public:
  explicit LineBuffer(std::string& out) : out_(out) {}
  // The string lacks the tail of the line until this runs, so vappend closes the buffer's scope
  // before it measures or cuts the string again.
  ~LineBuffer() { flush(); }
  [[gnu::always_inline]] void put(const char* s, size_t n) {
    // With 500 bytes held, a piece of 20 would reach 520, so the 500 go out first and the piece
    // starts at offset 0. A piece longer than the whole buffer goes straight to the string, after
    // the flush, which keeps the pieces in order.
    if (used_ + n > sizeof buf_) {
      flush();
      if (n > sizeof buf_) {
        out_.append(s, n);
        return;
      }
    }
    std::memcpy(buf_ + used_, s, n);
    used_ += n;
  }
  [[gnu::always_inline]] void put(char c) { put(&c, 1); }
  void flush() {
    out_.append(buf_, used_);
    used_ = 0;
  }

 private:
  std::string& out_;
  char buf_[512];
  size_t used_ = 0;
};

// printf for the rule formats, which use only %s, %d and %%: appended
// straight to `out` in one pass over the format (several times faster than
// vsnprintf on large rulesets), after `prefix` and a blank when one is given,
// and a newline with `newline`. A format with any other conversion is written
// again from the start with vsnprintf.
void vappend(std::string& out, const char* prefix, const char* fmt, va_list ap, bool newline = false) {
  va_list again;
  // The pass below uses up `ap`; the vsnprintf fallback has to read the arguments from the first
  // one again, so it needs its own copy.
  va_copy(again, ap);
  const size_t at = out.size();
  bool simple = true;
  {
    LineBuffer line(out);
    if (prefix) {
      line.put(prefix, std::strlen(prefix));
      line.put(' ');
    }
    for (const char* p = fmt; *p;) {
      const char* pct = std::strchr(p, '%');
      if (!pct) {
        line.put(p, std::strlen(p));
        break;
      }
      line.put(p, static_cast<size_t>(pct - p));
      if (pct[1] == 's') {
        const char* v = va_arg(ap, const char*);
        // strlen on a null pointer would be undefined, so a null argument is written as visible
        // text.
        if (!v) v = "(null)";
        line.put(v, std::strlen(v));
      } else if (pct[1] == 'd') {
        // The longest 32-bit int, "-2147483648", takes 11 characters. to_chars writes no
        // terminator, hence the length taken from res.ptr.
        char num[16];
        auto res = std::to_chars(num, num + sizeof num, va_arg(ap, int));
        line.put(num, static_cast<size_t>(res.ptr - num));
      } else if (pct[1] == '%') {
        line.put('%');
      } else {
        // A lone '%' at the end of the format also lands here, since pct[1] is then the
        // terminator; stopping now keeps `p` from stepping past it.
        simple = false;
        break;
      }
      p = pct + 2;
    }
    if (newline) line.put('\n');
  }
  if (!simple) {
    // Drops whatever the first pass wrote, prefix included, which is why the prefix is appended
    // again.
    out.resize(at);
    if (prefix) out.append(prefix).push_back(' ');
    const size_t from = out.size();
    va_list size_ap;
    // Measuring consumes an argument list too, so it gets a further copy and `again` stays fresh
    // for the real write.
    va_copy(size_ap, again);
    int n = std::vsnprintf(nullptr, 0, fmt, size_ap);
    va_end(size_ap);
    if (n > 0) {
      // vsnprintf also writes a terminator: for 40 characters the string grows by 41 and is then
      // cut back to 40, so no NUL stays in the rules.
      out.resize(from + static_cast<size_t>(n) + 1);
      std::vsnprintf(out.data() + from, static_cast<size_t>(n) + 1, fmt, again);
      out.resize(from + static_cast<size_t>(n));
    }
    if (newline) out.push_back('\n');
  }
  va_end(again);
}

}  // namespace

// Does not touch `rules`, so headers and COMMIT lines stay out of the count.
void Rules::raw(std::string_view line) {
  text.append(line);
  text.push_back('\n');
}

// Takes the text as it is, so a '%' in it has no special meaning, unlike in addf.
void Rules::add(std::string_view prefix, std::string_view line) {
  text.append(prefix);
  text.push_back(' ');
  text.append(line);
  text.push_back('\n');
  ++rules;
}

void Rules::addf(const char* prefix, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappend(text, prefix, fmt, ap, true);
  va_end(ap);
  ++rules;
}

// Adds neither prefix nor newline: the format must hold the whole line, from "-A CHAIN" to the
// closing "\n", or it runs into the next deferred line.
void Rules::defer(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappend(deferred, nullptr, fmt, ap);
  va_end(ap);
  ++deferred_rules;
}

// The line is formatted on its own first, because its opening "-I " decides which list takes it; a
// line that starts in another way goes to the last one. As with defer, the format brings its own
// newline.
void Rules::defer_drop(const char* fmt, ...) {
  std::string line;
  va_list ap;
  va_start(ap, fmt);
  vappend(line, nullptr, fmt, ap);
  va_end(ap);
  (line.rfind("-I ", 0) == 0 ? drops_first : drops_last) += line;
  ++deferred_rules;
}

// Deferred lines join the rule count only here. Buffers and counter are emptied afterwards, so a
// second call with nothing new adds nothing and counts nothing twice.
void Rules::flush_deferred() {
  if (deferred.empty() && drops_first.empty() && drops_last.empty()) return;
  // As one raw line, without a copy of them all first.
  text.append(drops_first).append(deferred).append(drops_last).push_back('\n');
  rules += deferred_rules;
  deferred.clear();
  drops_first.clear();
  drops_last.clear();
  deferred_rules = 0;
}

// Unlike the deferred IPv4 lines, these are stored without a newline; text() adds it.
void Rules6::add(const char* fmt, ...) {
  std::string line;
  va_list ap;
  va_start(ap, fmt);
  vappend(line, nullptr, fmt, ap);
  va_end(ap);
  lines.push_back(std::move(line));
}

// User chains are declared ahead of the rules because a restore file must declare a chain before a
// rule can append or jump to it. With the DROP policies, input and forwarded packets that no rule
// accepts are dropped.
std::string Rules6::text() const {
  std::string out = "*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n";
  for (const auto& ch : chains) out += ":" + ch + " - [0:0]\n";
  for (const auto& l : lines) out += l + "\n";
  return out + "COMMIT\n";
}

// insert() reports true only for a name not yet in the set, so a builder may call this for each
// line it leaves out and still log once per Rules object.
void Rules::missing(const char* ext) {
  if (missing_logged.insert(ext).second)
    nrv_loginfo("firewall", "kernel lacks %s: rules that need it are left out", ext);
}

void skip(std::string_view key, std::string_view value, const char* why) {
  nrv_loginfo("firewall", "skipping %.*s: %s (\"%s\")", static_cast<int>(key.size()), key.data(), why,
              nrv::shown(value).c_str());
}

std::optional<int> port_of(std::string_view key, std::string_view value) {
  auto p = nrv::parse_port(value);
  if (!p) skip(key, value, "not a port");
  return p;
}

// "tcp:80>90" gives "tcp", "80" and "90"; "a::b" gives three fields with an empty middle one. Text
// after the eighth field is ignored. The fields are views into `word`, so the text behind it must
// outlive them.
Fields fields_of(std::string_view key, std::string_view word, size_t need) {
  Fields out;
  const char* start = word.data();
  const char* end = start + word.size();
  for (const char* p = start; out.n < out.f.size(); ++p) {
    // The end test comes first: a view need not be terminated, so *p must not be read at `end`.
    if (p == end || *p == '>' || *p == ':') {
      out.f[out.n++] = std::string_view(start, static_cast<size_t>(p - start));
      if (p == end) break;
      start = p + 1;
    }
  }
  if (out.n < need) {
    skip(key, word, "missing fields");
    // Only the count is reset and the views stay in the array, so callers have to check empty()
    // before they index.
    out.n = 0;
  }
  return out;
}

std::optional<PortRange> range_of(std::string_view key, std::string_view first, std::string_view last) {
  // Both ends are parsed before either is tested, so two bad ports give two log lines.
  auto lo = port_of(key, first);
  auto hi = port_of(key, last);
  if (!lo || !hi) return std::nullopt;
  if (*lo > *hi) {
    skip(key, nrv::format("%d:%d", *lo, *hi), "first port above last port");
    return std::nullopt;
  }
  return PortRange{*lo, *hi};
}

// Returns the address rewritten from its parsed form, so the setting's own characters never reach
// a rule line.
std::optional<std::string> ipv4_of(std::string_view key, std::string_view value) {
  auto a = nrv::parse_ipv4(value);
  if (!a) {
    skip(key, value, "not an IPv4 address");
    return std::nullopt;
  }
  return nrv::ipv4_text(*a);
}

bool rule_ifname(std::string_view name) {
  // A leading '-' or '!' would read as an option or a negation; iptables-restore
  // reads quotes and backslashes as argument quoting; iptables reads a '+' as
  // a wildcard ("e+" is every interface whose name starts with "e").
  return nrv::valid_ifname(name) && name[0] != '-' && name[0] != '!' &&
         name.find_first_of("\"'\\+") == std::string_view::npos;
}

std::optional<std::string> ifname_of(std::string_view key, std::string_view value) {
  if (!rule_ifname(value)) {
    skip(key, value, "not an interface name");
    return std::nullopt;
  }
  return std::string(value);
}

bool name_ok(std::string_view key, std::string_view name) {
  if (nrv::safe_text(name, "\"'`\\")) return true;
  skip(key, name, "quotes or control characters in the name");
  return false;
}

std::optional<std::string> string_match_of(std::string_view key, std::string_view text) {
  if (text.empty() || text.size() > 128) {
    skip(key, text, "string match must be 1 to 128 bytes");
    return std::nullopt;
  }
  if (!nrv::safe_text(text, "\"'\\")) {
    skip(key, text, "quotes or control characters in a string match");
    return std::nullopt;
  }
  return std::string(text);
}

// The match is exact and case-sensitive: "TCP" is logged and refused.
std::optional<Proto> proto_of(std::string_view key, std::string_view value) {
  if (value == "tcp") return Proto::tcp;
  if (value == "udp") return Proto::udp;
  if (value == "both") return Proto::both;
  skip(key, value, "not a protocol");
  return std::nullopt;
}

// With logging on, level 1 sends drops and rejects to the log chains and level 2 accepts as well.
// With "log_enable" off the level is 0, whatever "log_level" says.
Targets make_targets() {
  Targets t;
  t.level = nvram_matchi("log_enable", 1) ? nvram_geti("log_level") : 0;
  if (t.level < 0) t.level = 0;
  if (t.level >= 1) {
    t.drop = "logdrop";
    t.reject = "logreject";
  }
  if (t.level >= 2) t.accept = "logaccept";
  return t;
}

std::string firewall_wan() {
  std::string wan = safe_get_wan_face();
  if (nvram_match("wan_proto", "pptp") && nvram_empty("pptp_get_ip")) {
    auto sta = getSTA();
    wan = sta ? *sta : nvram_safe_get("wan_ifname");
  }
  if (rule_ifname(wan)) return wan;
  // A WAN the settings name but no rule can: said once, since every rule
  // that names the WAN is then left out.
  if (!nvram_match("wan_proto", "disabled")) {
    // Picks the setting to name in the log: the PPP interface when the protocol is a PPP one and
    // that setting is filled, else "wan_ifname". It does not change the result, which is "" from
    // here on.
    const char* key = wan_is_ppp(nvram_safe_get("wan_proto")) && !nvram_empty("pppd_pppifname") ? "pppd_pppifname"
                                                                                                : "wan_ifname";
    if (!nvram_empty(key) && !rule_ifname(nvram_safe_get(key)))
      skip(key, nvram_safe_get(key), "not an interface name: the WAN is left out of every rule");
  }
  return "";
}

Env env_from_system(const Caps& caps) {
  Env e;
  e.caps = caps;
  const std::string list = getIfLists();
  for (auto w : nrv::words(list)) {
    std::string name(w);
    if (isbridge(name)) e.bridges.insert(name);
    if (isvlan(name)) e.vlans.insert(name);
    e.ifaces.push_back(std::move(name));
  }
  auto sta = getSTA();
  e.wan = firewall_wan();
  e.wan_addr = get_wan_ipaddr();
  e.phys_wan = sta ? *sta : nvram_safe_get("wan_ifname");
  e.phys_wan_addr = get_ipv4_of(e.phys_wan);
  e.gateway = has_gateway();
  e.multicast = doMultiCast();
  // The clock is read once, so all schedules of a run are checked against the same moment.
  e.now = nrv::local_now();
  return e;
}

bool separate_segment(const Ctx& c, const std::string& ifname) {
  return nvram_nmatch("0", "%s_bridged", ifname.c_str()) || c.env.bridges.count(ifname) > 0;
}

std::vector<std::string> other_ifaces(const Ctx& c) { return other_ifaces(c, c.wan); }

std::vector<std::string> other_ifaces(const Ctx& c, std::string_view skip_if) {
  std::vector<std::string> out;
  // Holds the interface name as set, not c.lan, which is "" when the name cannot stand in a rule;
  // such a name is dropped by rule_ifname below anyway.
  std::string lan_key = nvram_safe_get("lan_ifname");
  for (const auto& i : c.env.ifaces) {
    if (i == skip_if || i == lan_key || !rule_ifname(i)) continue;
    out.push_back(i);
  }
  return out;
}

static bool on(const char* key) { return nvram_matchi(key, 1); }

// A port setting that may be empty or 0 (off) or a port; anything else is
// logged and counts as off.
static int opt_port(const char* key) {
  const char* v = nvram_safe_get(key);
  if (!*v || std::strcmp(v, "0") == 0) return 0;
  return port_of(key, v).value_or(0);
}

// The order matters: the WAN address is needed for wan_active, the LAN prefix for the DMZ host,
// and the ports for the remote management switches.
void fill_ctx(Ctx& c) {
  const char* lan = nvram_safe_get("lan_ifname");
  c.lan = *lan ? ifname_of("lan_ifname", lan).value_or("") : "";
  c.wan = c.env.wan;
  if (auto a = nrv::parse_ipv4(c.env.wan_addr)) c.wan_addr = nrv::ipv4_text(*a);
  c.wan_active = !c.wan_addr.empty() && wanactive(c.wan_addr);
  if (auto a = ipv4_of("lan_ipaddr", nvram_safe_get("lan_ipaddr"))) {
    c.lan_ip = *a;
    c.lan_prefix = a->substr(0, a->rfind('.') + 1);
  }
  if (auto bits = nrv::parse_netmask(nvram_safe_get("lan_netmask")); bits && *bits >= 0) {
    c.lan_bits = *bits;
    c.lan_mask = nrv::ipv4_text(nrv::prefix_to_mask(*bits));
  } else {
    skip("lan_netmask", nvram_safe_get("lan_netmask"), "not a netmask");
  }

  const char* dmz = nvram_safe_get("dmz_ipaddr");
  if (c.env.gateway && on("dmz_enable") && *dmz && std::strcmp(dmz, "0") != 0) {
    if (auto n = nrv::parse_number(dmz, 1, 254); n && !c.lan_prefix.empty()) {
      c.dmz_host = c.lan_prefix + std::to_string(*n);
    } else if (auto a = nrv::parse_ipv4(dmz)) {
      c.dmz_host = nrv::ipv4_text(*a);
    } else {
      skip("dmz_ipaddr", dmz, "not a host number or address");
    }
    c.dmz = !c.dmz_host.empty();
  }

  c.http_wanport = opt_port("http_wanport");
  c.sshd_wanport = opt_port("sshd_wanport");
  c.telnet_wanport = opt_port("telnet_wanport");
  c.sshd_port = opt_port("sshd_port");
  c.remote_web = on("remote_management") && c.http_wanport;
  c.remote_ssh = on("remote_mgt_ssh") && c.sshd_wanport && on("sshd_enable");
  // Unlike the web port below, the ssh port has no default to fall back on, so remote ssh is
  // turned off for this run.
  if (c.remote_ssh && !c.sshd_port) {
    skip("sshd_port", nvram_safe_get("sshd_port"), "remote ssh needs the ssh port");
    c.remote_ssh = false;
  }
  c.remote_telnet = on("remote_mgt_telnet") && c.telnet_wanport && on("telnetd_enable");
  const char* any = nvram_safe_get("remote_ip_any");
  const char* rip = nvram_safe_get("remote_ip");
  c.remote_from_anywhere = !*any || !std::strcmp(any, "1") || !*rip || !std::strncmp(rip, "0.0.0.0", 7);

  const char* lanport = on("remote_mgt_https") ? "https_lanport" : "http_lanport";
  const int def_lanport = on("remote_mgt_https") ? 443 : 80;
  const char* lp = nvram_safe_get(lanport);
  // An empty or "0" port takes the default silently; other unusable values take it too but are
  // logged.
  auto p = nrv::parse_port(lp);
  c.web_lanport = p ? *p : def_lanport;
  if (!p && *lp && std::strcmp(lp, "0") != 0)
    skip(lanport, lp, def_lanport == 443 ? "not a port: using 443" : "not a port: using 80");

  // One bit per filter, so they combine: Java and cookies together give 1 | 4 = 5.
  c.webstr_flags = (on("block_java") ? 1 : 0) | (on("block_activex") ? 2 : 0) | (on("block_cookie") ? 4 : 0) |
                   (on("block_proxy") ? 8 : 0);
  c.dual_access = nvram_match("wan_proto", "pppoe_dual") ||
                  ((nvram_match("wan_proto", "pptp") || nvram_match("wan_proto", "l2tp")) && on("wan_dualaccess"));
}

// nat comes before filter because its builders may defer filter lines, which have to be collected
// before the filter table is written. build_filter gets no table header or COMMIT from here.
void build_ruleset(Ctx& c) {
  Rules& r = c.r;
  r.raw("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  build_mangle(c);
  r.raw("COMMIT");

  r.raw("*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n\n:upnp - [0:0]");
  if (c.wan_active) {
    build_nat_prerouting(c);
    build_nat_postrouting(c);
  } else {
    build_dns_redirects(c, "");
    set_notrack(c);
  }
  r.raw("COMMIT");

  build_filter(c);
}

Rules generate(const Env& env) {
  Rules r;
  // Forwards make up most of a large ruleset: room for their lines at once
  // (a forward's two lines take about four and a half times its entry).
  size_t lists = std::strlen(nvram_safe_get("forward_spec")) + std::strlen(nvram_safe_get("forward_port"));
  // So do the clients of the restrictions (an address range of theirs turns
  // into a few blocks of two lines each).
  size_t clients = 0;
  for (int n = 1; n <= 20; ++n)
    if (*nvram_nget("filter_rule%d", n)) clients += std::strlen(nvram_nget("filter_ip_grp%d", n));
  // These are only estimates to avoid regrowth: 10000 bytes of forwards and 300 of clients reserve
  // 16384 + 50000 + 3000 = 69384. A longer ruleset still fits, as the string grows.
  r.text.reserve(16384 + 5 * lists + 10 * clients);
  r.deferred.reserve(3 * lists);
  // The context keeps references to `r` and `env`, and its constructor already picks the logging
  // targets; fill_ctx must run before any builder reads the rest.
  Ctx c(r, env);
  fill_ctx(c);
  build_ruleset(c);
  build_ipv6(c);
  return r;
}

}  // namespace nrv::fw
