// The PPPoE server's start with 10, 100 and 1,000 local accounts against the
// stock pppd reading the options file it wrote (the firmware's own options
// left out, as the tests do); and one session's accounting in a peer
// database of 100, 10,000 and 100,000 peers against /bin/true. Stand-ins on
// PATH take the place of pppoe-server and iptables; system actions are
// recorded. Run: ppp_servers_bench [rounds]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "store/nvram.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The options without the lines Debian's pppd does not know.
std::string stock_options(const std::string& text) {
  std::string kept, line;
  std::istringstream in(text);
  while (std::getline(in, line))
    if (line != "nolzs" && line != "nomppc" && line.rfind("chap-secrets ", 0) != 0) kept += line + "\n";
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  if (access("/usr/sbin/pppd", X_OK) != 0) {
    std::fprintf(stderr, "needs /usr/sbin/pppd\n");
    return 1;
  }
  std::printf("%9s %12s %12s %8s\n", "accounts", "start (us)", "pppd (us)", "ratio");
  for (int accounts : {10, 100, 1000}) {
    std::string root = bench::temp_root();
    if (root.empty()) return 1;
    std::string chaps;
    for (int i = 0; i < accounts; ++i) chaps += "user" + std::to_string(i) + ":pw" + std::to_string(i) + ":0.0.0.0:on ";
    for (auto [k, v] : {std::pair{"pppoeserver_enabled", "1"}, {"pppoeserver_interface", "br0"},
                        {"lan_ipaddr", "192.168.1.1"}, {"pppoeserver_sessionlimit", "1"}, {"pppoeserver_clcount", "16"},
                        {"pppoeserver_pool", "192.168.1.160"}, {"wan_proto", "dhcp"}})
      nvram_set(k, v);
    nvram_set("pppoeserver_chaps", chaps);
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(root + "/tmp");
    // iptables finds no rule to delete, as on a first start.
    std::filesystem::create_symlink("/bin/true", root + "/bin/pppoe-server");
    std::filesystem::create_symlink("/bin/false", root + "/bin/iptables");
    const std::vector<std::string> env = {"NRV_ROOT=" + root, "NRV_SYS=record", "PATH=" + root + "/bin:/usr/sbin:/usr/bin:/bin"};
    const std::vector<std::string> start = {NRV_SERVICE_BIN, "pppoeserver", "start"};
    bench::run_us(start, env);
    std::ofstream(root + "/check.opts") << stock_options(read(root + "/tmp/pppoeserver/pppoe-server-options"));
    const std::vector<std::string> check = {"/usr/sbin/pppd", "file", root + "/check.opts", "pty", "true", "dryrun",
                                            "nodetach"};
    std::vector<double> s, t;
    for (int i = 0; i < rounds; ++i) {
      s.push_back(bench::run_us(start, env));
      t.push_back(bench::run_us(check, env, 4));
    }
    const double ms = bench::median(s), mt = bench::median(t);
    std::printf("%9d %12.0f %12.0f %8.2f\n", accounts, ms, mt, ms / mt);
    std::filesystem::remove_all(root);
  }

  std::printf("\n%9s %12s %12s %8s\n", "peers", "time (us)", "true (us)", "ratio");
  for (int peers : {100, 10000, 100000}) {
    std::string root = bench::temp_root();
    if (root.empty()) return 1;
    std::filesystem::create_directories(root + "/tmp");
    std::ofstream db(root + "/tmp/pppoe_peer.db");
    for (int i = 0; i < peers; ++i) db << i << "\t\t" << i << "\t\t" << i << "\t\tuser" << i << "\n";
    db.close();
    const std::vector<std::string> env = {"NRV_ROOT=" + root};
    const std::vector<std::string> add = {NRV_SERVICE_BIN, "addpppoetime", "main", "user7", "60", "1000", "2000"};
    std::vector<double> s, t;
    for (int i = 0; i < rounds; ++i) {
      s.push_back(bench::run_us(add, env));
      t.push_back(bench::run_us({"/bin/true"}, env));
    }
    const double ms = bench::median(s), mt = bench::median(t);
    std::printf("%9d %12.0f %12.0f %8.2f\n", peers, ms, mt, ms / mt);
    std::filesystem::remove_all(root);
  }
  return 0;
}
