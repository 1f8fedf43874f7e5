// The restore input given what is loaded now: our chains emptied and
// refilled, chains no longer built removed after nothing refers to them,
// every earlier copy of a jump deleted before the jump goes in again, and
// other chains left alone.
#include <gtest/gtest.h>

#include "qos/mangle.h"

namespace {

TEST(QosMangle, RestoreTextReplacesWhatItOwns) {
  nrv::qos::Mangle m;
  m.chain("FILTER_IN");
  m.chain("FILTER_eth2_IN");
  m.add("FILTER_IN -j CONNMARK --restore-mark");
  m.hook("PREROUTING", "-j FILTER_IN");
  m.add_optional("FILTER_IN -m ndpi --proto youtube -j MARK --set-mark 0x1e/0xfff");
  m.add("FILTER_IN -i eth2 -j FILTER_eth2_IN");

  const std::string saved =
      "*mangle\n:PREROUTING ACCEPT [0:0]\n:FILTER_IN - [0:0]\n:FILTER_eth3_OUT - [0:0]\n:USER_CHAIN - [0:0]\n"
      "-A PREROUTING -j FILTER_IN\n-A PREROUTING -i eth0 -j USER_CHAIN\n-A PREROUTING -j FILTER_IN\n"
      "-A FILTER_IN -j FILTER_eth3_OUT\nCOMMIT\n";
  EXPECT_EQ(m.restore_text(saved, false),
            "*mangle\n"
            ":FILTER_IN - [0:0]\n:FILTER_eth2_IN - [0:0]\n:FILTER_eth3_OUT - [0:0]\n"
            "-D PREROUTING -j FILTER_IN\n-D PREROUTING -j FILTER_IN\n"
            "-X FILTER_eth3_OUT\n"
            "-A FILTER_IN -j CONNMARK --restore-mark\n"
            "-I PREROUTING 1 -j FILTER_IN\n"
            "-A FILTER_IN -i eth2 -j FILTER_eth2_IN\n"
            "COMMIT\n");
  EXPECT_NE(m.restore_text("", true).find("-m ndpi"), std::string::npos);
}

TEST(QosMangle, OwnChains) {
  for (const char* yes : {"SVQOS_SVCS", "FILTER_IN", "FILTER_OUT", "FILTER_eth0_IN", "FILTER_wlan0.1_OUT"})
    EXPECT_TRUE(nrv::qos::own_chain(yes)) << yes;
  for (const char* no : {"FILTER_", "FILTER__IN", "FILTERS", "PREROUTING", "USER_IN", "FILTER_x"})
    EXPECT_FALSE(nrv::qos::own_chain(no)) << no;
}

}  // namespace
