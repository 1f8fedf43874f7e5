/*
 * Hands generated configuration files to the installed daemons and reports whether they take them.
 * radvd and inadyn have a check mode, so one run and its result settle the matter. The wide-dhcpv6
 * daemons are started for a moment in a network namespace instead, and dhcp6_runs judges them
 * afterwards by the exit status and log that each run left under the test root.
 */
#include "support/ipv6_check.h"

#include <unistd.h>

#include <sstream>

#include "support/netns.h"
#include "support/testenv.h"

namespace nrv::test {

bool have_radvd() { return access("/usr/sbin/radvd", X_OK) == 0; }
// The state directory has to exist as well, because dhcp6_runs mounts a tmpfs over it.
bool have_wide_dhcpv6() {
  return access("/usr/sbin/dhcp6c", X_OK) == 0 && access("/usr/sbin/dhcp6s", X_OK) == 0 &&
         access("/var/lib/dhcpv6", F_OK) == 0;
}
bool have_inadyn() { return access("/usr/sbin/inadyn", X_OK) == 0; }

bool radvd_accepts(const std::string& conf, const TempRoot& root, std::string* out) {
  root.write("/tmp/radvd.check.conf", conf);
  auto r = run_program({"/usr/sbin/radvd", "--configtest", "-C", root.at("/tmp/radvd.check.conf")});
  if (out) *out = r.out + r.err;
  // Both the exit status and the message must agree; the output is handed out before this, so a
  // caller has it on failure too.
  return r.status == 0 && (r.out + r.err).find("syntax ok") != std::string::npos;
}

bool inadyn_accepts(const std::string& conf, const TempRoot& root, std::string* out) {
  root.write("/tmp/inadyn.check.conf", conf, 0600);
  auto r = run_program({"/usr/sbin/inadyn", "--check-config", "--cache-dir=" + root.at("/tmp"), "-f",
                        root.at("/tmp/inadyn.check.conf")});
  if (out) *out = r.out + r.err;
  return r.status == 0;
}

std::string without_raw_options(const std::string& conf) {
  std::istringstream in(conf);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("send raw-option") == std::string::npos) out += line + "\n";
  return out;
}

std::vector<std::string> dhcp6_runs(const std::vector<Dhcp6File>& files, const std::vector<std::string>& bridges,
                                    const TempRoot& root) {
  // A file's index names all that belongs to its run: 0.conf, 0.pid, 0.log and 0.rc for the first.
  for (size_t i = 0; i < files.size(); ++i) root.write("/dhcp6/" + std::to_string(i) + ".conf", files[i].conf);
  std::string failures = run_in_netns([&] {
    // The DUID each daemon makes stays in this namespace.
    sh("mount -t tmpfs none /var/lib/dhcpv6");
    // The "default" value is taken over by interfaces created later, so this has to come before
    // the links are made.
    sh("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0");
    sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 up && ip link set eth0p up");
    for (const std::string& b : bridges) sh("ip link add " + b + " type bridge && ip link set " + b + " up");
    // Clients and servers use ports of their own: one chain of each at once.
    std::string chains[2];
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string base = root.at("/dhcp6/" + std::to_string(i));
      const std::string daemon = files[i].client ? "/usr/sbin/dhcp6c -f -D -c " + base + ".conf -p " + base + ".pid"
                                                 : "/usr/sbin/dhcp6s -f -D -c " + base + ".conf -P " + base + ".pid";
      // The bool is the index: servers go to chain 0, clients to chain 1. Within a chain the
      // daemons run one after another, so three clients and one server take about 1.5 seconds, not
      // two.
      chains[files[i].client] += "timeout 0.5 " + daemon + " " + files[i].ifname + " > " + base + ".log 2>&1; echo $? > " +
                                 base + ".rc; ";
    }
    // The closing "true" keeps a chain without daemons valid, since the shell rejects empty
    // parentheses.
    sh("(" + chains[0] + "true) & (" + chains[1] + "true) & wait");
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string base = "/dhcp6/" + std::to_string(i);
    std::string log = root.read(base + ".log");
    // timeout exits with 124 when it had to stop the program, so 124 means the daemon was still
    // running; one that gave up earlier leaves its own status.
    bool ran = root.read(base + ".rc") == "124\n";
    bool parsed = log.find("yyerror") == std::string::npos && log.find("failed to parse") == std::string::npos;
    // The client has configured its interface and begun (its first Solicit
    // waits up to a second).
    bool solicited = !files[i].client || log.find("state=INIT") != std::string::npos;
    // A failed run always yields a non-empty text, because "exit " is part of it even when the log
    // is empty.
    out.push_back(ran && parsed && solicited ? "" : failures + "exit " + root.read(base + ".rc") + log);
  }
  return out;
}

}  // namespace nrv::test
