// The whole `service ftpsrv start` and `service samba3 start` at 10, 100 and
// 400 share users and shares (commands and mounts recorded, so only the
// program's own work is timed), against the daemons' own readers of the
// files that start wrote: `proftpd -t -c` and one `ksmbd.adduser -c`, which
// parses the share server's file whole. Runs alternate, so machine noise
// hits both alike. Run: sharing_start_bench [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "store/nvram.h"

extern char** environ;

namespace {

// `n` users, each on the SMB and FTP servers, and `n` shares, each for
// one user and the one after it.
void seed(int n) {
  nvram_set("samba3_enable", "1");
  nvram_set("proftpd_enable", "1");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("proftpd_port", "21");
  nvram_set("router_name", "gw");
  nvram_set("samba3_workgrp", "HOME");
  nvram_set("http_passwd", "$1$abcdefgh$notthefactorypass00000");
  std::string users = "[", shares = "[";
  for (int i = 0; i < n; ++i) {
    char u[160], s[240];
    std::snprintf(u, sizeof u, "%s{\"user\":\"user%d\",\"password\":\"secret %d\",\"samba\":true,\"ftp\":true}",
                  i ? "," : "", i, i);
    std::snprintf(s, sizeof s,
                  "%s{\"label\":\"share%d\",\"mp\":\"/tmp/mnt/sda1\",\"sd\":\"d%d\",\"users\":[\"user%d\",\"user%d\"],"
                  "\"samba\":true,\"ftp\":true}",
                  i ? "," : "", i, i, i, (i + 1) % n);
    users += u;
    shares += s;
  }
  if (nvram_set("samba3_users", users + "]") != 0 || nvram_set("samba3_shares", shares + "]") != 0) {
    std::fprintf(stderr, "the lists do not fit in a setting\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  std::printf("%6s %8s %12s %12s %7s %12s %12s %7s\n", "users", "row", "start (us)", "check (us)", "ratio",
              "us/user", "file kB", "");
  for (int n : {10, 100, 400}) {
    std::string root = bench::temp_root();
    if (root.empty()) return 1;
    seed(n);
    std::filesystem::create_directories(root + "/tmp/etc");
    const std::vector<std::string> env = {"NRV_ROOT=" + root, "NRV_SYS=record", "NRV_RECORD_COMMANDS=1",
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    struct Row {
      const char* name;
      std::vector<std::string> check;
      std::string file;
    } rows[] = {
        {"ftpsrv", {"/usr/sbin/proftpd", "-t", "-c", root + "/tmp/proftpd/etc/proftpd.conf"},
         root + "/tmp/proftpd/etc/proftpd.conf"},
        {"samba3",
         {"/usr/sbin/ksmbd.adduser", "-a", "probe", "-p", "probe", "-i", root + "/probe.db", "-c", root + "/tmp/smb.conf"},
         root + "/tmp/smb.conf"},
    };
    for (const Row& row : rows) {
      const std::vector<std::string> start = {NRV_SERVICE_BIN, row.name, "start", "-f"};
      bench::run_us(start, env);  // warm-up; writes the file read below
      std::vector<double> s, t;
      for (int i = 0; i < rounds; ++i) {
        s.push_back(bench::run_us(start, env));
        std::filesystem::remove(root + "/probe.db");
        // proftpd -t fails on the missing share directories' owners only at
        // run time; both readers parse the whole file.
        t.push_back(bench::run(row.check, env).us);
      }
      double ms = bench::median(s), mt = bench::median(t);
      std::printf("%6d %8s %12.0f %12.0f %7.2f %12.2f %12.1f\n", n, row.name, ms, mt, ms / mt, ms / n,
                  std::filesystem::file_size(row.file) / 1024.0);
      bench::figure("service " + std::string(row.name) + " start, " + std::to_string(n) + " users and shares", ms,
                    row.check[0].substr(row.check[0].rfind('/') + 1) + " reading its file", mt, "ratio", 2);
    }
    std::filesystem::remove_all(root);
  }
  return 0;
}
