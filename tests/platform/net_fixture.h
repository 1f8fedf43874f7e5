// Shared pieces of the kernel-tier tests of the network primitives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/netns.h"
#include "support/testenv.h"

// Skips unless network namespaces can be made; keeps log lines in a
// temporary root (never the host's syslog).
class NetKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces (unshare -n)";
  }
  nrv::test::TempRoot root_;
};

namespace nettest {

inline nrv::test::Json link(const std::string& dev) {
  return nrv::test::ip_json({"ip", "-d", "-j", "link", "show", "dev", dev})[0];
}

inline nrv::test::Json bridge_port(const std::string& dev) {
  return nrv::test::ip_json({"bridge", "-d", "-j", "link", "show", "dev", dev})[0];
}

inline bool has_flag(const nrv::test::Json& link, const std::string& flag) {
  for (size_t i = 0; i < link["flags"].size(); ++i)
    if (link["flags"][i].str() == flag) return true;
  return false;
}

// Two ends of a veth pair: the only kind of port this kernel offers.
inline void make_veth(const std::string& a, const std::string& b) {
  nrv::test::sh("ip link add name " + a + " type veth peer name " + b);
}

}  // namespace nettest
