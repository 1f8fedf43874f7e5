// Shared pieces of the uplink tests: a root with stand-ins for the programs
// the uplink rows run (each logs "name args..." to <root>/cmds.log), the
// real binary run with them first on PATH, and the store read back after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/net_fixture.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace wantest {

inline void write_stand_ins(const nrv::test::TempRoot& root) {
  const std::string head = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$NRV_ROOT/cmds.log\"\n";
  for (const char* p : {"gratarp", "dnsmasq", "pppd", "listen", "vconfig", "wl", "ledtool", "comgt", "stopservice",
                        "startservice"})
    root.write(std::string("/bin/") + p, head, 0755);
  // curl: its arguments and the config file it was handed.
  root.write("/usr/bin/curl", head + "for a; do [ -f \"$a\" ] && cat \"$a\" >> \"$NRV_ROOT/curl.conf\"; done\n", 0755);
  root.write("/tmp/.keep", "");
}

inline nrv::test::RunResult service(const nrv::test::TempRoot& root, const std::vector<std::string>& args,
                                    std::map<std::string, std::string> env = {}) {
  env["NRV_ROOT"] = root.path();
  env["PATH"] = root.path() + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  auto r = nrv::test::run_service(args, env);
  nrv::nvram_reset_for_tests();
  return r;
}

inline void set(const std::map<std::string, std::string>& kv) {
  for (const auto& [k, v] : kv) nvram_set(k, v);
}

inline std::string get(const char* key) {
  nrv::nvram_reset_for_tests();
  return nvram_safe_get(key);
}

// The "uplink:" debug lines of the log, one a line without the tag.
inline std::string uplink_steps(const std::string& log) {
  std::string out;
  size_t pos = 0;
  while ((pos = log.find("uplink: ", pos)) != std::string::npos) {
    size_t end = log.find('\n', pos);
    out += log.substr(pos + 8, end - pos - 8) + "\n";
    pos = end;
  }
  return out;
}

// A process in a network namespace of its own (the ISP side); its pid.
inline std::string isp_namespace() {
  std::string pid = nrv::test::sh("unshare -n sleep 120 >/dev/null 2>&1 & echo $!");
  pid.erase(pid.find_last_not_of("\n") + 1);
  nrv::test::sh("for i in $(seq 50); do [ \"$(readlink /proc/" + pid +
                "/ns/net)\" != \"$(readlink /proc/self/ns/net)\" ] && exit 0; sleep 0.1; done; exit 1");
  return pid;
}

class WanKernelTest : public NetKernelTest {
 protected:
  void SetUp() override {
    NetKernelTest::SetUp();
    if (IsSkipped()) return;
    write_stand_ins(root_);
  }
  std::string cmds() const { return root_.read("/cmds.log"); }
};

}  // namespace wantest
