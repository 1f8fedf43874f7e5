// The USB module rows in record mode: the exact calls for USB switched on
// and off, and mount points that must never be unmounted.
#include "boot/drivers.h"

#include <gtest/gtest.h>

#include "boot/boot_fixture.h"
#include "boot/store_fixture.h"

namespace {

using nrv::test::fixture;
using nrv::test::Settings;
using nrv::test::TempRoot;

// Seeds the store first, because the row runs in a process of its own and reads its settings from
// there. The checks are EXPECTs, so the recorded calls are still returned and compared after a
// wrong status or message.
std::string recorded(const TempRoot& root, const std::string& row, const Settings& settings) {
  nrv::test::seed_store(settings);
  auto r = nrv::test::start_row(root, row, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "[USB] checking...\n");
  return root.calls();
}

TEST(UsbDrivers, CallsForUsbOnAndOff) {
  struct Case {
    const char* row;
    Settings settings;
    std::string want;
  } cases[] = {
      {"drivers", {{"usb_enable", "0"}}, "led 19 1\nled 20 1\nled 14 1\nled 15 1\n"},  // at boot: LEDs only
      {"drivers_net", {{"usb_enable", "0"}}, fixture("usb_off_at_run_time.calls")},
      {"drivers", {{"usb_enable", "1"}, {"usb_storage", "0"}, {"usb_ip", "1"}}, fixture("usb_on_usbip.calls")},
      {"drivers_net",
       {{"usb_enable", "1"}, {"usb_storage", "1"}, {"usb_printer", "1"}},
       fixture("usb_on_storage_printer.calls")},
  };
  // The trace names the row and the last key, such as "drivers usb_ip" for the third case. back()
  // needs at least one setting in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + (" " + c.settings.back().first));
    TempRoot root;
    // An empty expectation would also match a run that recorded nothing, so it ends the test.
    ASSERT_FALSE(c.want.empty());
    EXPECT_EQ(recorded(root, c.row, c.settings), c.want);
  }
}

TEST(UsbDrivers, MountPointChecked) {
  struct Case {
    const char* value;
    const char* umount;  // the expected line, or null for none
  } cases[] = {
      {"", "umount /mnt\n"},    {"mnt/usb1", "umount /mnt/usb1\n"},
      {"../etc", nullptr},      {"mnt/../..", nullptr},
      {"mnt; reboot", nullptr}, {"mnt usb", nullptr},
      {"$(reboot)", nullptr},   {"`reboot`", nullptr},
      {"/", nullptr},           {"mnt\nreboot", nullptr},
      {"mnt//x", nullptr},
  };
  // A refused mount point must give the usual switch-off calls minus this one line. The recorded
  // file has to contain it: with npos, erase() throws std::out_of_range.
  std::string off = fixture("usb_off_at_run_time.calls");
  std::string without_umount = off;
  without_umount.erase(without_umount.find("umount /mnt\n"), std::string("umount /mnt\n").size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempRoot root;
    // The value is stored without its leading slash: "mnt/usb1" gives "umount /mnt/usb1", and an
    // empty one falls back to /mnt.
    std::string calls = recorded(root, "drivers_net", {{"usb_enable", "0"}, {"usb_mntpoint", c.value}});
    if (c.umount) {
      EXPECT_NE(calls.find(c.umount), std::string::npos) << calls;
      continue;
    }
    // Everything else still runs; nothing is unmounted.
    EXPECT_EQ(calls, without_umount);
    // The refusal must also be logged, naming the key.
    EXPECT_NE(root.log().find("usb_mntpoint"), std::string::npos);
  }
}

}  // namespace
