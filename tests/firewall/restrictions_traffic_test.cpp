// An access restriction with real traffic in the namespace bed: a rule that
// blocks one LAN host from 22:00 to 06:00 blocks it, and only it, inside the
// window; cron's `filter del` and `filtersync` at a later clock open it
// again, `filtersync` after a missed start closes it.
#include <gtest/gtest.h>

#include "firewall/traffic_bed.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

class RestrictionTraffic : public nrv::test::FirewallBed {};

TEST_F(RestrictionTraffic, ScheduledRuleBlocksOneHost) {
  ASSERT_EQ(in(lan_, "ip addr add 192.168.1.21/24 dev eth0"), 0);
  listen(wan_, 80);
  nrv::test::TempRoot root;
  base_settings();
  set_all({{"filter_rule1", "$STAT:1$NAME:kids$$"}, {"filter_ip_grp1", "20"}, {"filter_tod1", "22:00 6:00 0-6"}});
  auto blocked = [&] { return !connects_from(lan_, "192.168.1.20", "203.0.113.1", 80); };

  firewall(root, "-A lan2wan -j grp_1", "start", "2026-12-25 23:30");
  EXPECT_TRUE(blocked()) << "inside the window";
  EXPECT_TRUE(connects_from(lan_, "192.168.1.21", "203.0.113.1", 80)) << "another LAN host is not restricted";
  EXPECT_TRUE(connects_from(lan_, "192.168.1.20", "192.168.1.1", 80)) << "the router itself stays reachable";

  auto r = in_router(root, "filter", {"del", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(blocked()) << "after cron's end of the window";
  r = in_router(root, "filtersync", {}, "2026-12-26 05:00");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(blocked()) << "filtersync inside the window";
  r = in_router(root, "filtersync", {}, "2026-12-26 12:00");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(blocked()) << "filtersync at noon";
  firewall(root, "-A FORWARD -j lan2wan", "start", "2026-12-26 12:00");
  EXPECT_FALSE(blocked()) << "a rebuild at noon";
  EXPECT_EQ(root.read("/tmp/.rule"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
}

}  // namespace
