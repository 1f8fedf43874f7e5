// Shared pieces of the LAN tests: a root with the stand-in programs the LAN
// rows run, the real binary run inside the test's namespace, and readers of
// kernel state.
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

namespace lantest {

// Stand-ins log "name args..." to $NRV_ROOT/cmds.log. vconfig, "ip link add
// ... type vlan" and "insmod bonding" create veth pairs named as the real
// interfaces would be, so what follows runs against real kernel state.
inline void write_stand_ins(const nrv::test::TempRoot& root) {
  const std::string log = "echo \"$(basename \"$0\") $*\" >> \"$NRV_ROOT/cmds.log\"\n";
  const std::string head = "#!/bin/sh\n" + log;
  for (const char* p : {"ead", "gratarp", "relayd", "mstpctl", "ifenslave", "iwpriv", "event", "rmmod"})
    root.write(std::string("/bin/") + p, head, 0755);
  // A kernel with loadable modules, none loaded yet.
  root.write("/proc/modules", "");
  root.write("/bin/vconfig", head +
                                 "case \"$1\" in\n"
                                 "set_name_type) echo \"$2\" > \"$NRV_ROOT/.vconfig_type\" ;;\n"
                                 "add) if grep -q VLAN_PLUS \"$NRV_ROOT/.vconfig_type\" 2>/dev/null; then n=vlan$3;"
                                 " else n=$2.$3; fi; /usr/sbin/ip link add \"$n\" type veth peer name \"${n}p\" ;;\n"
                                 "rem) /usr/sbin/ip link del \"$2\" ;;\n"
                                 "esac\n",
             0755);
  root.write("/bin/ip",
             "#!/bin/sh\n"
             "case \"$*\" in\n"
             "*' type vlan '*) " + log +
                 "  n=$(echo \"$*\" | sed 's/.* name \\([^ ]*\\) .*/\\1/'); exec /usr/sbin/ip link add \"$n\" type veth "
                 "peer name \"${n}p\" ;;\n"
                 "esac\n"
                 "exec /usr/sbin/ip \"$@\"\n",
             0755);
  root.write("/bin/insmod", head +
                                "if [ \"$1\" = bonding ]; then n=1; for a; do case $a in max_bonds=*) n=${a#max_bonds=};;"
                                " esac; done; i=0; while [ $i -lt $n ]; do /usr/sbin/ip link show bond$i >/dev/null 2>&1 ||"
                                " /usr/sbin/ip link add bond$i type veth peer name bond${i}p; i=$((i+1)); done; fi\n",
             0755);
  root.write("/usr/bin/logger", "#!/bin/sh\necho \"logger $(cat)\" >> \"$NRV_ROOT/cmds.log\"\n", 0755);
  root.write("/tmp/.keep", "");
}

// Runs `service <args>` with the stand-ins first on PATH.
inline nrv::test::RunResult service(const nrv::test::TempRoot& root, const std::vector<std::string>& args,
                                    std::map<std::string, std::string> env = {}) {
  env["NRV_ROOT"] = root.path();
  env["PATH"] = root.path() + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  return nrv::test::run_service(args, env);
}

inline void set(const std::map<std::string, std::string>& kv) {
  for (const auto& [k, v] : kv) nvram_set(k, v);
}

using nettest::link;
inline std::string master(const std::string& dev) { return link(dev)["master"].str(); }
inline std::string mac(const std::string& dev) { return link(dev)["address"].str(); }
inline bool up(const std::string& dev) { return nettest::has_flag(link(dev), "UP"); }
// "addr/prefix brd broadcast" of every IPv4 address of a device.
inline std::string addrs(const std::string& dev) {
  auto a = nrv::test::ip_json({"ip", "-4", "-j", "addr", "show", "dev", dev});
  std::string out;
  for (size_t i = 0; i < a[0]["addr_info"].size(); ++i) {
    auto x = a[0]["addr_info"][i];
    out += (out.empty() ? "" : " ") + x["local"].str() + "/" + x["prefixlen"].str();
    if (!x["broadcast"].missing()) out += " brd " + x["broadcast"].str();
  }
  return out;
}
// The ports of a bridge, blank-separated in index order.
inline std::string ports_of(const std::string& bridge) {
  auto l = nrv::test::ip_json({"ip", "-j", "link", "show", "master", bridge});
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) out += (out.empty() ? "" : " ") + l[i]["ifname"].str();
  return out;
}

class LanKernelTest : public NetKernelTest {
 protected:
  void SetUp() override {
    NetKernelTest::SetUp();
    if (IsSkipped()) return;
    write_stand_ins(root_);
  }
  std::string cmds() const { return root_.read("/cmds.log"); }
};

}  // namespace lantest
