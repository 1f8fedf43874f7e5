// The kernel's optional extensions: a trial load in a throwaway namespace
// for each one the kernel's lists of targets and matches name; none for the
// others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "firewall/caps.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

TEST(FirewallCaps, ProbesOnlyWhatTheKernelListsName) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  nrv::test::TempRoot root;
  root.write("/proc/net/ip_tables_targets", "DNAT\nSNAT\nMASQUERADE\n");
  root.write("/proc/net/ip_tables_matches", "mac\nstate\n");
  root.write("/tmp/.keep", "");
  // Takes every rule; says which one it was handed.
  root.write("/bin/iptables-restore", "#!/bin/sh\ngrep '^-A' >> " + root.at("/.probed") + "\n", 0755);
  root.write("/bin/insmod", "#!/bin/sh\nexit 0\n", 0755);
  std::string path = std::getenv("PATH");
  setenv("PATH", (root.at("/bin") + ":" + path).c_str(), 1);
  nrv::fw::Caps caps = nrv::fw::kernel_caps();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(root.read("/.probed"), "-A FORWARD -m mac --mac-destination 02:00:00:00:00:01 -j DROP\n");
  EXPECT_EQ(nrv::fw::caps_text(caps), "trigger=0\nimq=0\nwebstr=0\nipp2p=0\nndpi=0\nlayer7=0\nmac_dst=1\n");
  EXPECT_EQ(root.read("/tmp/.fw_caps"), nrv::fw::caps_text(caps));
}

}  // namespace
