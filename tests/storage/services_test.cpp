// The storage services around a mount and an unmount, in their orders, with
// every row present (the table holds few of them yet) and with the rows the
// table really has.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "router/service_rows.h"
#include "service/dispatcher.h"
#include "service/service_table.h"
#include "storage/storage.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

// Claims a start and a stop for whatever name is asked, so the full order can be checked without
// the real table.
std::optional<nrv::RowSlots> every_row(std::string_view) { return nrv::RowSlots{true, true}; }
// No row at all gives nullopt; a row gives one flag for each handler, true where its pointer is
// set.
std::optional<nrv::RowSlots> real_rows(std::string_view name) {
  const ServiceEntry* row = nrv::find_service(service_table(), name);
  if (!row) return std::nullopt;
  return nrv::RowSlots{row->start != nullptr, row->stop != nullptr};
}

// In-process, in record mode with outside commands recorded.
class StorageServices : public ::testing::Test {
 protected:
  // The cache is reset after the variables are set, since values read earlier in the process would
  // otherwise stay in use.
  void SetUp() override {
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
  }
  void TearDown() override {
    unsetenv("NRV_RECORD_COMMANDS");
    // The lookup outlives the test, so it is put back for the next one.
    nrv::set_row_lookup(nullptr);
  }
  TempRoot root;
};

TEST_F(StorageServices, StoppedAndStartedInTheirOrders) {
  nrv::set_row_lookup(every_row);
  EXPECT_EQ(nrv::storage::mount_partition("/dev/sda1", "ext4", "sda1"), 0);
  // The services stop before the modules are loaded and start again only after the mount and the
  // memory settings. dlna is the first to stop and the last to start; the user's script follows
  // it.
  EXPECT_EQ(root.calls(),
            "exec stopservice dlna\nexec stopservice samba3\nexec stopservice nfs\nexec stopservice rsync\n"
            "exec stopservice ftpsrv\n"
            "insmod crc16\ninsmod mbcache\ninsmod jbd2\ninsmod ext4\n"
            "mount -t ext4 /dev/sda1 /mnt/sda1\n"
            "write /proc/sys/vm/min_free_kbytes 4096\nwrite /proc/sys/vm/overcommit_memory 2\n"
            "write /proc/sys/vm/overcommit_ratio 80\n"
            "exec startservice samba3 -f\nexec startservice nfs -f\nexec startservice rsync -f\n"
            "exec startservice ftpsrv -f\nexec startservice dlna -f\n"
            "exec startservice run_rc_usb -f\n");
  EXPECT_STREQ(nvram_safe_get("usb_reason"), "blockdev_add");
  EXPECT_STREQ(nvram_safe_get("usb_dev"), "/mnt/sda1");

  // Clears the record, so the next comparison holds the unmount alone.
  nrv::remove_file("/.calls");
  EXPECT_EQ(nrv::storage::unmount_usb_storage(std::string("/dev/sda")), 0);
  // The start order differs from the one after a mount: here ftpsrv comes before nfs and rsync,
  // there after them. The user's script is stopped first, started while the other services are
  // down, and stopped again at the end.
  EXPECT_EQ(root.calls(),
            "exec stopservice run_rc_usb\n"
            "exec stopservice dlna\nexec stopservice samba3\nexec stopservice nfs\nexec stopservice rsync\n"
            "exec stopservice ftpsrv\n"
            "write /proc/sys/vm/drop_caches 3\n"
            "exec startservice run_rc_usb -f\n"
            "exec startservice samba3 -f\nexec startservice ftpsrv -f\nexec startservice nfs -f\n"
            "exec startservice rsync -f\nexec startservice dlna -f\n"
            "exec stopservice run_rc_usb\n");
  EXPECT_STREQ(nvram_safe_get("usb_reason"), "blockdev_remove");
  EXPECT_STREQ(nvram_safe_get("usb_dev"), "/dev/sda");
}

TEST_F(StorageServices, OnlyRowsTheTableHasAreCalled) {
  nrv::set_row_lookup(real_rows);
  nrv::storage::unmount_usb_storage(std::nullopt);
  std::string calls = root.calls();
  for (const char* name : {"dlna", "samba3", "nfs", "rsync", "ftpsrv"}) {
    // The expectation is taken from the table itself, so the test stays right when a row is added.
    bool has_row = real_rows(name).has_value();
    EXPECT_EQ(calls.find(std::string("startservice ") + name + " -f") != std::string::npos, has_row) << name;
  }
  EXPECT_NE(calls.find("exec startservice run_rc_usb -f\n"), std::string::npos);
  // With no disk given, usb_dev holds the mount root instead of a device.
  EXPECT_STREQ(nvram_safe_get("usb_dev"), "/mnt");
}

}  // namespace
