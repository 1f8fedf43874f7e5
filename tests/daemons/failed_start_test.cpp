// A daemon that ends right after its start is a failed start: the member's
// start reports -1 and the log says why. A daemon that puts itself in the
// background (its launcher ends well, the daemon stays) or stays in the
// foreground has started; so has a start script that ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "daemons/daemons.h"
#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

TEST(FailedStart, DaemonsThatEndAtOnceAreReported) {
  struct Case {
    const char* name;
    const char* body;  // of the stand-in "wol"
    int result;
    const char* log;   // the line the log holds, "" for none
  } cases[] = {
      {"ends with an error", "exit 3", -1, "wol: wol ended right after its start (exit status 3)"},
      {"killed", "kill -KILL $$", -1, "wol: wol ended right after its start (signal 9)"},
      {"ends well, no daemon left", "exit 0", -1, "wol: wol ended right after its start: no wol runs"},
      {"goes to the background", "[ \"$1\" = bg ] && { sleep 1; exit 0; }\n\"$0\" bg &\nexit 0", 0, ""},
      {"stays in the foreground", "exec sleep 1", 0, ""},
  };
  const std::string path = std::getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nrv::test::TempRoot root;
    root.write("/bin/wol", std::string("#!/bin/sh\n") + c.body + "\n", 0755);
    setenv("PATH", (root.at("/bin") + ":" + path).c_str(), 1);
    nvram_set("wol_enable", "1");
    EXPECT_EQ(start_wol(), c.result);
    std::string log = root.log();
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("ended right after"), std::string::npos) << log;
    }
    killall("wol", SIGKILL);
    killall("sleep", SIGKILL);
  }
  setenv("PATH", path.c_str(), 1);
}

TEST(FailedStart, AStartScriptMayEnd) {
  nrv::test::TempRoot root;
  root.write("/etc/config/gpsi.startup", "#!/bin/sh\necho ran > " + root.at("/ran") + "\n", 0755);
  EXPECT_EQ(start_gps(), 0);
  for (int i = 0; i < 200 && !root.exists("/ran"); ++i) usleep(10000);
  EXPECT_TRUE(root.exists("/ran"));
  EXPECT_EQ(root.log().find("ended right after"), std::string::npos) << root.log();
}

}  // namespace
