// The namespace helper itself: isolation, and failures that reach the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/netns.h"
#include "support/testenv.h"

using nrv::test::run_in_netns;

// Skipping in SetUp() keeps the test bodies from running where namespaces cannot be made.
class NetnsHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces (unshare -n)";
  }
};

// The directory listing checks the fresh sysfs mount and the ip call checks netlink, so a stale
// /sys would fail the first check even with the network isolated.
TEST_F(NetnsHelperTest, BodySeesOnlyItsOwnLoopbackAndSysfs) {
  EXPECT_IN_NETNS([] {
              NS_CHECK_EQ(nrv::test::sh("ls /sys/class/net"), "lo\n");
              auto links = nrv::test::ip_json({"ip", "-j", "link"});
              NS_CHECK_EQ(links.size(), 1u);
              NS_CHECK_EQ(links[0]["operstate"].str(), "UNKNOWN");  // lo is up
            });
}

// Failures are expected here, so the returned text is searched directly; EXPECT_IN_NETNS would
// fail on it. Each case forks its own child.
TEST_F(NetnsHelperTest, FailuresCrashesAndExceptionsAreReported) {
  std::string out = run_in_netns([] {
    NS_CHECK(1 + 1 == 3);
    NS_CHECK_EQ(std::string("a"), "b");
  });
  EXPECT_NE(out.find("check failed: 1 + 1 == 3"), std::string::npos) << out;
  EXPECT_NE(out.find("got [a] and [b]"), std::string::npos) << out;
  // SIGABRT is signal 6, which the parent reads from the wait status.
  EXPECT_NE(run_in_netns([] { std::abort(); }).find("killed by signal 6"), std::string::npos);
  EXPECT_NE(run_in_netns([] { throw std::runtime_error("boom"); }).find("exception: boom"), std::string::npos);
  EXPECT_NE(run_in_netns([] { nrv::test::sh("exit 3"); }).find("exit 3"), std::string::npos);
}
