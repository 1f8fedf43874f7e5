// A settings backup on a stick: restored once, and only when the owner has
// allowed it.
#include <gtest/gtest.h>

#include "storage/storage_fixture.h"

namespace {

using nrv::test::StorageRoot;

// A stick without a partition table holding "nvrambak.bin", a backup of
// settings with "router_name" "FromStick"; the router's own is "Local".
void stick_with_backup(StorageRoot& s) {
  s.set({"router_name=FromStick"});
  nrv::test::run_service({"backup", "/tmp/backup.bin"}, {{"NRV_ROOT", s.path()}}, "nvram");
  s.root().write("/tmp/mnt/discsda/nvrambak.bin", s.root().read("/tmp/backup.bin"));
  s.set({"router_name=Local"});
  s.block_device("sda", "", "8:0", "Ext4 file system\n");
}

std::string md5_of(const std::string& path) {
  auto r = nrv::test::run_program({"md5sum", path});
  return r.out.substr(0, 32);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(StorageBackup, RestoredOnceWhenAllowed) {
  StorageRoot s;
  stick_with_backup(s);
  s.set({"usb_restore_settings=1"});
  s.block_event("add", "/block/sda");
  EXPECT_EQ(s.get("router_name"), "FromStick");
  EXPECT_EQ(s.get("backup_hash"), md5_of(s.root().at("/tmp/mnt/discsda/nvrambak.bin")));
  EXPECT_EQ(count(s.cmds(), "event 3 1 15\n"), 1u);
  // Plugged in again with the same file: the settings stay as they are now.
  s.set({"router_name=Changed", "usb_restore_settings=1"});
  s.block_event("remove", "/block/sda");
  s.block_event("add", "/block/sda");
  EXPECT_EQ(s.get("router_name"), "Changed");
  EXPECT_EQ(count(s.cmds(), "event 3 1 15\n"), 1u);
}

TEST(StorageBackup, NeverRestoredWhenNotAllowed) {
  for (const char* setting : {"usb_restore_settings=0", "usb_restore_settings=", "usb_restore_settings=yes"}) {
    SCOPED_TRACE(setting);
    StorageRoot s;
    stick_with_backup(s);
    s.set({setting});
    s.block_event("add", "/block/sda");
    s.block_event("add", "/block/sda");
    EXPECT_EQ(s.get("router_name"), "Local");
    EXPECT_EQ(s.get("backup_hash"), "");
    EXPECT_EQ(s.cmds().find("event"), std::string::npos);
    EXPECT_NE(s.root().log().find("usb_restore_settings is off"), std::string::npos);
  }
}

TEST(StorageBackup, DamagedBackupChangesNothing) {
  StorageRoot s;
  stick_with_backup(s);
  std::string file = s.root().read("/tmp/mnt/discsda/nvrambak.bin");
  file[file.size() / 2] ^= 0x5a;
  s.root().write("/tmp/mnt/discsda/nvrambak.bin", file);
  s.set({"usb_restore_settings=1"});
  s.block_event("add", "/block/sda");
  EXPECT_EQ(s.get("router_name"), "Local");
  EXPECT_EQ(s.get("backup_hash"), "");  // tried again with the next plug, never reported as restored
  EXPECT_EQ(s.cmds().find("event"), std::string::npos);
  EXPECT_NE(s.root().log().find("could not be restored"), std::string::npos);
}

}  // namespace
