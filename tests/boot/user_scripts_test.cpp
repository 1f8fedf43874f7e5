// User scripts: which names run under the suffix rule and the "K**"/"S**"
// patterns, the seven directories in order, the scripts kept in settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "boot/boot.h"
#include "boot/boot_fixture.h"
#include "router/user_scripts.h"
#include "store/nvram.h"

namespace {

using nrv::test::TempRoot;

// A script that logs its path and arguments to $NRV_ROOT/ran.
std::string logging_script(const std::string& path) {
  // No space separates the path from "$*", so a run without arguments logs exactly the path, while
  // an argument "start" would show up glued to it. Appending keeps the order of the runs, and the
  // "noise" line goes to standard output, outside the log.
  return "#!/bin/sh\necho \"" + path + "$*\" >> \"$NRV_ROOT/ran\"\necho noise\n";
}

void put_script(const TempRoot& root, const std::string& path, bool executable) {
  root.write(path, logging_script(path), executable ? 0755 : 0644);
}

TEST(UserScripts, NamesAgainstThePatterns) {
  struct Case {
    const char* name;
    bool executable;
    const char* pattern;
    bool runs;
  };
  // The name alone has 120 + 8 = 128 characters. The string must outlive the table, which keeps
  // only its c_str() pointer.
  const std::string long_name = std::string(120, 'x') + ".startup";  // path over 127 characters
  // A "**" pattern wants its capital letter, exactly two digits, at least one more character and
  // the execute bit: K10vpn runs, K1vpn and K100vpn do not. A suffix has to end the name, dot
  // included, so "net.startup.bak" is out while a file called just ".startup" runs.
  const Case cases[] = {
      {"K10vpn", true, "K**", true},
      {"K1vpn", true, "K**", false},
      {"K100vpn", true, "K**", false},
      {"K10fw", false, "K**", false},  // no execute bit
      {"K10", true, "K**", false},     // not longer than three
      {"k10vpn", true, "K**", false},
      {"S10vpn", true, "K**", false},
      {"S10fw", true, "S**", true},
      {"S10fw", false, "S**", false},
      {"S1fw", true, "S**", false},
      {"K10vpn", true, "S**", false},
      {"net.startup", false, ".startup", true},  // suffix rule: no execute bit needed
      {"net.startup", true, ".startup", true},
      {".startup", false, ".startup", true},
      {"startup", true, ".startup", false},
      {"net.startup.bak", true, ".startup", false},
      {"net.wanup", true, ".startup", false},
      {"net.wanup", false, ".wanup", true},
      {long_name.c_str(), true, ".startup", false},
  };
  for (const Case& c : cases) {
    TempRoot root;
    std::string path = std::string("/etc/config/") + c.name;
    put_script(root, path, c.executable);
    // The result is 0 whether or not a script matched, so only the log tells the two apart.
    EXPECT_EQ(run_config_scripts("/etc/config", c.pattern), 0);
    EXPECT_EQ(root.read("/ran"), c.runs ? path + "\n" : "") << c.name << " " << c.pattern << " x=" << c.executable;
  }
}

TEST(UserScripts, SevenDirectoriesInOrderEachSorted) {
  TempRoot root;
  // The order of this array is the order the test demands.
  const char* dirs[] = {"/etc/config",           "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
                        "/usr/local/etc/config", "/sd/etc/config",   "/opt/etc/init.d"};
  std::string expect;
  for (const char* d : dirs) {
    if (std::string(d) == "/mmc/etc/config") continue;  // a missing directory is skipped
    // Written out of order, so a sorted log cannot come from the order of creation. The K names
    // are there to show that the suffix run passes them over.
    for (const char* n : {"b.startup", "K20b", "a.startup", "K10a", "c.startup"})
      put_script(root, std::string(d) + "/" + n, true);
  }
  run_custom_scripts(".startup");
  for (const char* d : dirs) {
    if (std::string(d) == "/mmc/etc/config") continue;
    for (const char* n : {"a.startup", "b.startup", "c.startup"}) expect += std::string(d) + "/" + n + "\n";
  }
  EXPECT_EQ(root.read("/ran"), expect);

  // The scripts append, so the log is emptied before the second run.
  root.write("/ran", "");
  // Shutdown goes through the same directories with the K names, lowest number first: K10a, then
  // K20b in each.
  start_run_rc_shutdown();
  expect.clear();
  for (const char* d : dirs) {
    if (std::string(d) == "/mmc/etc/config") continue;
    for (const char* n : {"K10a", "K20b"}) expect += std::string(d) + "/" + n + "\n";
  }
  EXPECT_EQ(root.read("/ran"), expect);
}

TEST(UserScripts, WriteRcScript) {
  struct Case {
    const char* value;
    const char* file;  // null: no file
  };
  // Carriage returns are dropped, and "#!/bin/sh" is put in front unless the value brings its own
  // "#!" line. "\r\necho x\r" first becomes "\necho x", hence the blank line after the added
  // header.
  const Case cases[] = {
      {"echo hi", "#!/bin/sh\necho hi"},
      {"#!/bin/ash\r\necho hi\r\n", "#!/bin/ash\necho hi\n"},
      {"ab", "#!/bin/sh\nab"},
      {"#!", "#!/bin/sh\n#!"},  // shorter than three
      {"\r\necho x\r", "#!/bin/sh\n\necho x"},
      {"", nullptr},  // an emptied setting leaves no old script
  };
  for (const Case& c : cases) {
    TempRoot root;
    // The old script has mode 0755, so the checks below also prove that an existing file is
    // replaced and ends up with mode 0700, or is removed for an empty value.
    root.write("/tmp/.rc_startup", "#!/bin/sh\necho old\n", 0755);
    nvram_set("rc_startup", c.value);
    write_rc_script("rc_startup");
    if (!c.file) {
      EXPECT_FALSE(root.exists("/tmp/.rc_startup"));
      continue;
    }
    EXPECT_EQ(root.read("/tmp/.rc_startup"), c.file);
    // Zeroed, so a failed stat shows as a wrong mode instead of leaving stray bits to compare.
    struct stat st {};
    stat(root.at("/tmp/.rc_startup").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.value;
  }
  TempRoot root;
  // The name becomes part of a file name under /tmp, so an empty one and one with a path in it are
  // turned down.
  EXPECT_EQ(write_rc_script(""), -1);
  EXPECT_EQ(write_rc_script("../etc/passwd"), -1);
}

TEST(UserScripts, LateStartOrder) {
  TempRoot root;
  put_script(root, "/etc/init.d/rcS", true);
  // Neither this rcS nor fw.startup has the execute bit, yet both must run. S50late is written
  // before S20early so that creation order cannot pass for sorting.
  put_script(root, "/jffs/etc/init.d/rcS", false);
  put_script(root, "/jffs/etc/config/fw.startup", false);
  put_script(root, "/opt/etc/init.d/S50late", true);
  put_script(root, "/opt/etc/init.d/S20early", true);
  // Its line must land between the .startup scripts and the S scripts. The redirection works only
  // if NRV_ROOT reaches the script's environment.
  nvram_set("rc_startup", "echo rc_startup >> \"$NRV_ROOT/ran\"");
  nvram_set("rc_custom", "echo custom\r\n");
  start_modules_wait();
  EXPECT_EQ(root.read("/ran"),
            "/etc/init.d/rcS\n/jffs/etc/init.d/rcS\n/jffs/etc/config/fw.startup\nrc_startup\n"
            "/opt/etc/init.d/S20early\n/opt/etc/init.d/S50late\n");
  // Unlike rc_startup, rc_custom is written byte for byte: no "#!" line is added and the carriage
  // return stays.
  EXPECT_EQ(root.read("/tmp/.rc_custom"), "echo custom\r\n");
  struct stat st {};
  stat(root.at("/tmp/.rc_custom").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Emptied, the setting leaves no old script behind.
  nvram_set("rc_custom", "");
  start_modules_wait();
  EXPECT_FALSE(root.exists("/tmp/.rc_custom"));
}

TEST(UserScripts, UsbScriptGetsItsTwoValuesAsArguments) {
  TempRoot root;
  // The loop prints one bracketed line per argument, so a value split at its spaces would show as
  // extra lines.
  nvram_set("rc_usb", "for a in \"$@\"; do echo \"[$a]\" >> \"$NRV_ROOT/ran\"; done");
  nvram_set("usb_reason", "add");
  // If a shell ever evaluated this value, the touch would create /owned. It has to arrive as one
  // literal argument, quotes and "$NRV_ROOT" unexpanded.
  nvram_set("usb_dev", "sda1; touch \"$NRV_ROOT/owned\"");
  start_run_rc_usb();
  EXPECT_EQ(root.read("/ran"), "[add]\n[sda1; touch \"$NRV_ROOT/owned\"]\n");
  EXPECT_FALSE(root.exists("/owned"));
  // Both keys last for one event only: after the run they are gone from the store, so nvram_get
  // returns null.
  EXPECT_FALSE(nvram_get("usb_reason"));
  EXPECT_FALSE(nvram_get("usb_dev"));

  // No script: the two keys are cleared all the same.
  nvram_set("rc_usb", "");
  nvram_set("usb_reason", "remove");
  nvram_set("usb_dev", "sda1");
  start_run_rc_usb();
  EXPECT_FALSE(nvram_get("usb_reason"));
  EXPECT_FALSE(nvram_get("usb_dev"));
}

TEST(UserScripts, WanupRunsTheWanupScripts) {
  TempRoot root;
  put_script(root, "/tmp/etc/config/ddns.wanup", false);
  // Sits beside the .wanup file to show that the suffix alone decides, as neither has the execute
  // bit.
  put_script(root, "/tmp/etc/config/ddns.startup", false);
  start_wanup();
  EXPECT_EQ(root.read("/ran"), "/tmp/etc/config/ddns.wanup\n");
}

}  // namespace
