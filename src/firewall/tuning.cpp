// Kernel network tuning: the fixed tunables of every firewall run,
// connection-tracking limits, user overrides of kernel parameters, the
// packet-queue daemon and the self-test of the ndpi match.
#include <cstdio>

#include "firewall/caps.h"
#include "firewall/firewall.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/sysctl.h"
#include "router/ndpi.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace {

// One fixed setting: the nvram key that may override it, the value used otherwise, and the file it
// is written to.
struct Tunable {
  const char* key;
  const char* def;
  const char* path;  // under /proc/sys/net/
};

// A default that replaces a rejected value is written without a second check, so each one here
// must itself satisfy numeric_value.
constexpr Tunable kTunables[] = {
    {"net.core.netdev_max_backlog", "2048", "core/netdev_max_backlog"},
    {"net.core.somaxconn", "1024", "core/somaxconn"},
    {"net.ipv4.tcp_max_syn_backlog", "1024", "ipv4/tcp_max_syn_backlog"},
    {"net.core.rmem_default", "262144", "core/rmem_default"},
    {"net.core.rmem_max", "262144", "core/rmem_max"},
    {"net.core.wmem_default", "262144", "core/wmem_default"},
    {"net.core.wmem_max", "262144", "core/wmem_max"},
    {"net.ipv4.tcp_rmem", "8192 131072 262144", "ipv4/tcp_rmem"},
    {"net.ipv4.tcp_wmem", "8192 131072 262144", "ipv4/tcp_wmem"},
    {"net.ipv4.neigh.default.gc_thresh1", "1", "ipv4/neigh/default/gc_thresh1"},
    {"net.ipv4.neigh.default.gc_thresh2", "2048", "ipv4/neigh/default/gc_thresh2"},
    {"net.ipv4.neigh.default.gc_thresh3", "4096", "ipv4/neigh/default/gc_thresh3"},
    {"net.ipv6.neigh.default.gc_thresh1", "1", "ipv6/neigh/default/gc_thresh1"},
    {"net.ipv6.neigh.default.gc_thresh2", "2048", "ipv6/neigh/default/gc_thresh2"},
    {"net.ipv6.neigh.default.gc_thresh3", "4096", "ipv6/neigh/default/gc_thresh3"},
    {"net.ipv4.tcp_fin_timeout", "40", "ipv4/tcp_fin_timeout"},
    {"net.ipv4.tcp_keepalive_intvl", "30", "ipv4/tcp_keepalive_intvl"},
    {"net.ipv4.tcp_keepalive_probes", "5", "ipv4/tcp_keepalive_probes"},
    {"net.ipv4.tcp_keepalive_time", "120", "ipv4/tcp_keepalive_time"},
    {"net.ipv4.tcp_retries2", "5", "ipv4/tcp_retries2"},
    {"net.ipv4.tcp_syn_retries", "3", "ipv4/tcp_syn_retries"},
    {"net.ipv4.tcp_synack_retries", "3", "ipv4/tcp_synack_retries"},
    {"net.ipv4.tcp_tw_recycle", "0", "ipv4/tcp_tw_recycle"},
    {"net.ipv4.tcp_tw_reuse", "1", "ipv4/tcp_tw_reuse"},
    {"net.ipv4.icmp_ignore_bogus_error_responses", "1", "ipv4/icmp_ignore_bogus_error_responses"},
    {"net.ipv4.icmp_echo_ignore_broadcasts", "1", "ipv4/icmp_echo_ignore_broadcasts"},
    {"net.ipv4.tcp_rfc1337", "1", "ipv4/tcp_rfc1337"},
    {"net.ipv4.tcp_syncookies", "1", "ipv4/tcp_syncookies"},
    {"net.netfilter.nf_conntrack_checksum", "0", "netfilter/nf_conntrack_checksum"},
    {"net.ipv4.conf.default.arp_ignore", "1", "ipv4/conf/default/arp_ignore"},
    {"net.ipv4.conf.all.arp_ignore", "1", "ipv4/conf/all/arp_ignore"},
};

// Numbers separated by single blanks, as these parameters take them.
bool numeric_value(std::string_view v) {
  // Refusing a blank in front also guards the loop below, which reads v[i - 1] whenever v[i] is a
  // blank.
  if (v.empty() || v.size() > 63 || v.front() == ' ' || v.back() == ' ') return false;
  for (size_t i = 0; i < v.size(); ++i) {
    // "8192 131072 262144" passes; two blanks in a row, a sign or a tab fail.
    if (v[i] == ' ' ? v[i - 1] == ' ' : (v[i] < '0' || v[i] > '9')) return false;
  }
  return true;
}

// An empty value leaves the kernel's own setting alone, and so does a malformed one; there is no
// default to fall back on, unlike in tune_network.
void write_number(const char* key, const char* path) {
  const char* v = nvram_safe_get(key);
  if (!*v) return;
  if (!numeric_value(v)) {
    nrv_loginfo("firewall", "skipping %s: not a number", key);
    return;
  }
  writeprocsysnet(path, v);
}

// Handler given to sysctl_apply for both directions: mode 1 forgets the stored override, any other
// mode writes it to the kernel.
void sysctl_callback(const std::string& dir, const std::string& key, const std::string& name, int mode) {
  // Cleanup touches only the store here; no earlier kernel value is written back.
  if (mode == 1) {
    nvram_safe_unset(key);
    return;
  }
  const char* v = nvram_safe_get(key);
  if (!*v) return;
  std::string path = dir + "/" + name;
  // A path over 127 bytes is dropped without a log line.
  if (path.size() > 127) return;
  // These parameters may hold words as well as numbers, so the test is for control characters and
  // not numeric_value.
  if (!nrv::safe_text(v)) {
    nrv_loginfo("sysctl", "skipping %s: control characters in the value", key.c_str());
    return;
  }
  writeproc(path.c_str(), v);
}

}  // namespace

// Writes every tunable on each run, so a stored value that is not numeric gives way to the default
// instead of leaving the parameter as it was.
void tune_network() {
  for (const auto& t : kTunables) {
    const char* v = nvram_default_get(t.key, t.def);
    if (!numeric_value(v)) {
      nrv_loginfo("firewall", "skipping %s: not a number", t.key);
      v = t.def;
    }
    writeprocsysnet(t.path, v);
  }
}

// Each limit is written under several names because kernels differ between the older ip_conntrack
// and the newer nf_conntrack paths. write_number checks the value on each call, so a malformed
// ip_conntrack_max is logged three times, once for each path.
int start_conntrack() {
  for (const char* p : {"ipv4/ip_conntrack_max", "ipv4/netfilter/ip_conntrack_max", "nf_conntrack_max"})
    write_number("ip_conntrack_max", p);
  for (const char* p : {"ipv4/netfilter/ip_conntrack_tcp_timeout_established", "netfilter/nf_conntrack_tcp_timeout_established"})
    write_number("ip_conntrack_tcp_timeouts", p);
  for (const char* p : {"ipv4/netfilter/ip_conntrack_udp_timeout", "netfilter/nf_conntrack_udp_timeout"})
    write_number("ip_conntrack_udp_timeouts", p);
  return 0;
}

int start_sysctl_config() {
  sysctl_apply(0, sysctl_callback);
  return 0;
}

int start_sysctl_cleanup() {
  sysctl_apply(1, sysctl_callback);
  return 0;
}

// A disabled daemon counts as success; otherwise the result of running it is passed back.
int start_iptqueue() {
  if (nvram_geti("iptqueue_enable") == 0) return 0;
  return log_eval_va("iptqueue");
}

// Tries each selected ndpi protocol name in a real iptables rule and reports the ones refused.
// Failures show on stderr only, and the return value is 0 either way.
int start_test_ndpi() {
  if (!nrv::fw::kernel_caps().ndpi) {
    nrv_loginfo("firewall", "kernel lacks ndpi: nothing to test");
    return 0;
  }
  // No jump to this chain is added here, so the DROP rules below are only checked for acceptance
  // and are not put in the path of traffic.
  eval_va("iptables", "-N", "testchain");
  for (const auto& f : get_raw_filters()) {
    // Of the top three flag bits only 0x40 may be set: 0x41 is tested, 0x60 and 0xc0 are passed
    // over.
    if ((f.flags & 0xe0) != 0x40) continue;
    if (eval_va("iptables", "-A", "testchain", "-m", "ndpi", "--proto", f.name, "-j", "DROP") != 0)
      std::fprintf(stderr, "error in %s\n", f.name.c_str());
    // Each rule goes before the next is tried, because iptables -X refuses to delete a chain that
    // still holds rules.
    eval_va("iptables", "-D", "testchain", "-m", "ndpi", "--proto", f.name, "-j", "DROP");
  }
  eval_va("iptables", "-X", "testchain");
  return 0;
}
