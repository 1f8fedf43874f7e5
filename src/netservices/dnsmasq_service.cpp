// Start, restart and the main routine of the DNS and DHCP server.
#include <cstdio>

#include "daemons/stops.h"
#include "lan/lan.h"
#include "netservices/dnscrypt.h"
#include "netservices/dnsmasq.h"
#include "netservices/dnsmasq_conf.h"
#include "platform/sys/airbag.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/daemon_control.h"
#include "router/daemon_support.h"
#include "router/dns.h"
#include "router/flash.h"
#include "router/image_files.h"
#include "store/nvram.h"
#include "text/text.h"

namespace {

// "/jffs/dnsmasq.leases" can hold the leases: flash mounted, chosen, and the
// file opens for appending (created when missing).
bool jffs_leases_usable() {
  if (!jffs_mounted() || !nvram_matchi("dhcpd_usejffs", 1)) return false;
  return nrv::append_file("/jffs/dnsmasq.leases", "", 0644) == 0;
}

// The static leases go into the host table; a lease whose reservation
// changed forgets the address's stored dynamic lease.
// The host table is written once with all of them.
void apply_static_leases(const std::vector<nrv::dns::StaticLease>& leases, bool leases_changed) {
  if (leases.empty()) return;
  std::vector<HostEntry> hosts;
  hosts.reserve(leases.size());
  {
    nrv::NvramBatch batch;  // the forgotten leases in one store write
    for (const auto& l : leases) {
      if (leases_changed) nvram_safe_unset("dnsmasq_lease_" + l.address);
      hosts.push_back({l.name, l.address});
    }
  }
  write_lan_hosts(hosts);
}

// The new file goes in place only when dnsmasq's own check reads it; a file
// it refuses would stop the server at its start, so the previous one stays.
bool install_checked(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".new", report = path + ".check";
  if (nrv::write_file(fresh, text) < 0) {
    std::perror(fresh.c_str());
    nrv_loginfo("dnsmasq", "cannot write %s, dnsmasq not started", fresh.c_str());
    return false;
  }
  const std::string redirect = ">" + report;
  const int rc = nrv::run_argv({"dnsmasq", "--test", "-C", nrv::rooted(fresh)}, redirect.c_str(), 10, nullptr, false);
  if (rc != 0) {
    std::string why = nrv::read_file(report).value_or("");
    why = why.substr(0, why.find('\n'));
    nrv_loginfo("dnsmasq", "dnsmasq --test refused the new configuration (%s), kept the previous one",
                why.empty() ? "no reason given" : why.c_str());
    nrv::remove_file(fresh);
  }
  nrv::remove_file(report);
  if (rc != 0) return false;
  if (nrv::rename_file(fresh, path) == 0) return true;
  std::perror(path.c_str());
  return false;
}

}  // namespace

int start_dnsmasq() {
  airbag_setpostinfo("start_dnsmasq");
  if (nvram_match("lan_proto", "dhcp") && nvram_matchi("dnsmasq_enable", 0)) {
    nvram_set("dnsmasq_enable", "1");
    nvram_async_commit();
  }
  if (!nvram_matchi("dnsmasq_enable", 1)) {
    stop_dnsmasq();
    return 0;
  }
  bool leases_changed = nvram_state_change("static_leases");
  update_timezone();
  nrv::dns::restart_dnscrypt();

  nrv::dns::DnsmasqEnv env = nrv::dns::current_env();
  env.jffs_leases = jffs_leases_usable();
  nrv::dns::DnsmasqConf conf = nrv::dns::build_dnsmasq_conf(env);
  // Files of the image the configuration names (its check reads them).
  nrv::install_image_file("/etc/lease_update.sh", 0700);
  nrv::install_image_file("/etc/rfc6761.conf", 0644);
  nrv::install_image_file("/etc/trust-anchors.conf", 0644);

  // The file written and the file the daemon is told to read are one path.
  const std::string path = getdefaultconfig("dnsmasq", "dnsmasq.conf");
  if (!install_checked(path, conf.text)) {
    nrv_logstart("dnsmasq", -1);
    return -1;
  }
  apply_static_leases(conf.leases, leases_changed);
  dns_to_resolv();

  int rc = nrv::Argv{"dnsmasq", "-u", "root", "-g", "root", "-C", nrv::rooted(path)}.start_daemon("dnsmasq");
  nrv_logstart("dnsmasq", rc);
  return rc == 0 ? 0 : -1;
}

int restart_dnsmasq() {
  stop_dnsmasq();
  return start_dnsmasq();
}

// Takes no arguments; words after the row name are ignored. Always 0: the
// callers (hook scripts) do not read it.
int restart_dns_main(int argc, char** argv) {
  if (argc > 1 && argv[1]) nrv_loginfo("dnsmasq", "restart_dns takes no arguments, ignoring them");
  restart_dnsmasq();
  return 0;
}

int start_dns_clear_resolv() {
  stop_daemon("dnsmasq", "daemon");
  if (nrv::write_file("/tmp/resolv.conf", " ") < 0) {
    std::perror("/tmp/resolv.conf");
    return -1;
  }
  return 0;
}
