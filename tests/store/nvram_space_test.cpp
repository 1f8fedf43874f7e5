// The store on a full /tmp or a full /nvram, for real: a 128 KiB tmpfs on the
// root's directory inside a private mount namespace, filled with one file.
// Every case: what reads return, the exit status, the log line, and what a
// reboot brings back. No write that did not happen may report success.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "store/nvram.h"
#include "store/store_test_util.h"
#include "support/netns.h"
#include "support/testenv.h"

using nrv::test::fresh_get;
using nrv::test::reboot;
using nrv::test::run_service;
using nrv::test::RunResult;
using nrv::test::TempRoot;

namespace {

RunResult nvram(std::initializer_list<std::string> args) { return run_service(args, {}, "nvram"); }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Inside a run_in_netns body: a small tmpfs on the root's `dir`, with room
// for the store built from the defaults while a compaction writes its copy.
bool small_fs(const TempRoot& root, const char* dir) {
  std::filesystem::create_directories(root.at(dir));
  return mount("tmpfs", root.at(dir).c_str(), "tmpfs", 0, "size=128k,mode=1777") == 0;
}

// Fills the file system of the root's `dir` to the last block.
void fill(const TempRoot& root, const char* dir) {
  int fd = open(root.at(std::string(dir) + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::string block(512, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  for (int i = 0; i < 64 && write(fd, "f", 1) > 0; ++i) {
  }
  close(fd);
}

void unfill(const TempRoot& root, const char* dir) { unlink(root.at(std::string(dir) + "/.filler").c_str()); }

#define SKIP_UNLESS_NAMESPACES() \
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and namespaces for a private tmpfs"

TEST(StoreSpace, FullTmpBeforeTheStoreExists) {
  SKIP_UNLESS_NAMESPACES();
  TempRoot root;
  // A telnetd that leaves a mark when something starts it.
  root.write("/bin/telnetd", "#!/bin/sh\ntouch " + root.at("/telnetd.ran") + "\n", 0755);
  std::map<std::string, std::string> env{{"PATH", root.at("/bin") + ":" + getenv("PATH")}};
  EXPECT_IN_NETNS([&] {
    NS_CHECK(small_fs(root, "/tmp"));
    fill(root, "/tmp");
    RunResult r = nvram({"get", "lan_ipaddr"});
    NS_CHECK_EQ(r.status, 3);
    NS_CHECK_EQ(r.out, "");
    NS_CHECK(contains(r.err, "nvram: cannot read the settings store: ") && contains(r.err, "No space left on device"));
    r = nvram({"show"});
    NS_CHECK_EQ(r.status, 3);
    NS_CHECK_EQ(r.out, "");  // never "size: 1 bytes"
    NS_CHECK_EQ(nvram({"set", "a=1"}).status, 3);
    NS_CHECK(contains(root.log(), "nvram: cannot read the settings store: "));
    // A start that cannot read its settings does not act on them.
    r = run_service({"telnetd", "start"}, env);
    NS_CHECK_EQ(r.status, 3);
    NS_CHECK(contains(r.err, "service: cannot read the settings store"));
    NS_CHECK(!root.exists("/telnetd.ran"));
    // In a process: no value, a reason.
    NS_CHECK(nvram_get("lan_ipaddr") == nullptr);
    NS_CHECK(!nrv::nvram_readable());
    NS_CHECK(contains(nrv::nvram_error(), "No space left on device"));

    unfill(root, "/tmp");
    r = nvram({"get", "lan_ipaddr"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(r.out, "192.168.1.1\n");
    NS_CHECK_EQ(fresh_get("router_name"), "Norvane");
    // The same start with a readable store runs the daemon (the mark works).
    NS_CHECK_EQ(nvram({"set", "telnetd_enable=1"}).status, 0);
    NS_CHECK_EQ(run_service({"setuserpasswd", "main", "someone", "not-the-factory-one"}).status, 0);
    NS_CHECK_EQ(run_service({"telnetd", "start"}, env).status, 0);
    for (int i = 0; i < 200 && !root.exists("/telnetd.ran"); ++i) usleep(10000);
    NS_CHECK(root.exists("/telnetd.ran"));
  });
}

TEST(StoreSpace, FullTmpWithAStore) {
  SKIP_UNLESS_NAMESPACES();
  TempRoot root;
  EXPECT_IN_NETNS([&] {
    NS_CHECK(small_fs(root, "/tmp"));
    NS_CHECK_EQ(nvram({"set", "a=1"}).status, 0);
    fill(root, "/tmp");
    // Reading needs no room.
    RunResult r = nvram({"get", "a"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(r.out, "1\n");
    NS_CHECK_EQ(nvram({"show"}).status, 0);
    // A write that needs a new block fails, says why, and is not there after.
    r = nvram({"set", "big=" + std::string(6000, 'b')});
    NS_CHECK_EQ(r.status, 1);
    NS_CHECK(contains(r.err, "nvram: cannot set big: ") && contains(r.err, "No space left on device"));
    NS_CHECK_EQ(nvram({"get", "big"}).status, 1);
    NS_CHECK_EQ(nvram({"get", "a"}).out, "1\n");
    unfill(root, "/tmp");
    NS_CHECK_EQ(nvram({"set", "big=x"}).status, 0);
    NS_CHECK_EQ(nvram({"get", "big"}).out, "x\n");
  });
}

// A batch on a full /tmp: its callers report the failure, the running
// system and the flash keep the old values alike (no silent reset at the
// next reboot).
TEST(StoreSpace, FullTmpDuringABatch) {
  SKIP_UNLESS_NAMESPACES();
  TempRoot root;
  EXPECT_IN_NETNS([&] {
    NS_CHECK(small_fs(root, "/tmp"));
    NS_CHECK_EQ(nvram({"set", "router_name=mine"}).status, 0);
    NS_CHECK_EQ(nvram({"set", "http_username=olduser"}).status, 0);
    NS_CHECK_EQ(nvram({"commit"}).status, 0);
    std::string flash = root.read("/nvram/nvram.bin");
    fill(root, "/tmp");

    RunResult r = run_service({"setuserpasswd", "main", "newuser", "newpass"});
    NS_CHECK_EQ(r.status, 1);
    NS_CHECK(contains(r.err, "setuserpasswd: the credentials were not changed: "));
    NS_CHECK_EQ(nvram({"get", "http_username"}).out, "olduser\n");
    r = run_service({"defaults", "start"});
    NS_CHECK_EQ(r.status, 1);
    NS_CHECK_EQ(nvram({"get", "router_name"}).out, "mine\n");
    NS_CHECK(contains(root.log(), "nvram: batch not applied: "));
    NS_CHECK(root.read("/nvram/nvram.bin") == flash);

    // In a process: the batch's result, its values gone from the view, and
    // a later commit of the same process persists only the live store.
    {
      nrv::NvramBatch batch;
      nvram_set("router_name", "batch");
      NS_CHECK_EQ(batch.end(), -1);
    }
    NS_CHECK_EQ(std::string(nvram_safe_get("router_name")), "mine");
    unfill(root, "/tmp");
    NS_CHECK_EQ(nvram_commit(), 0);
    reboot(root);
    NS_CHECK_EQ(fresh_get("router_name"), "mine");
    NS_CHECK_EQ(fresh_get("http_username"), "olduser");
  });
}

TEST(StoreSpace, FullTmpDuringACompaction) {
  SKIP_UNLESS_NAMESPACES();
  TempRoot root;
  EXPECT_IN_NETNS([&] {
    NS_CHECK(small_fs(root, "/tmp"));
    nvram_clear();                              // a small snapshot
    nvram_set("bulk", std::string(1500, 'b'));  // the journal: one block, with room left
    fill(root, "/tmp");
    nrv::nvram_compact_threshold_for_tests(0);  // every write compacts
    NS_CHECK_EQ(nvram_set("small", "1"), 0);     // in the journal: acknowledged
    nrv::nvram_compact_threshold_for_tests(8 * 1024);
    NS_CHECK(contains(root.log(), "nvram: compaction failed: ") && contains(root.log(), "No space left on device"));
    NS_CHECK(!root.exists("/tmp/nvram/snapshot.new") && !root.exists("/tmp/nvram/journal.new"));
    NS_CHECK_EQ(nvram({"get", "small"}).out, "1\n");
    NS_CHECK_EQ(nvram({"get", "bulk"}).out, std::string(1500, 'b') + "\n");
    unfill(root, "/tmp");
    {
      nrv::NvramBatch batch;
      nvram_set("after", "1");
      NS_CHECK_EQ(batch.end(), 0);
    }
    NS_CHECK_EQ(fresh_get("small"), "1");
    NS_CHECK_EQ(fresh_get("after"), "1");
  });
}

// A compaction killed between renaming its snapshot in and its new journal:
// the old journal is left, already inside the snapshot. Mending that takes
// no room, so it works on a /tmp without a free block.
TEST(StoreSpace, InterruptedCompactionMendedOnAFullTmp) {
  SKIP_UNLESS_NAMESPACES();
  TempRoot root;
  EXPECT_IN_NETNS([&] {
    NS_CHECK(small_fs(root, "/tmp"));
    nvram_set("a", "1");
    nvram_set("b", "1");
    std::string old_journal = root.read("/tmp/nvram/journal");
    {
      nrv::NvramBatch batch;
      nvram_set("a", "2");
      NS_CHECK_EQ(batch.end(), 0);
    }
    root.write("/tmp/nvram/journal", old_journal, 0600);
    fill(root, "/tmp");
    RunResult r = nvram({"get", "a"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(r.out, "2\n");
    NS_CHECK_EQ(nvram({"get", "b"}).out, "1\n");
    NS_CHECK_EQ(nvram({"set", "c=3"}).status, 0);  // the journal's own block has room again
    NS_CHECK_EQ(nvram({"get", "c"}).out, "3\n");
    NS_CHECK_EQ(nvram({"get", "a"}).out, "2\n");
  });
}

TEST(StoreSpace, FullNvramDuringACommit) {
  SKIP_UNLESS_NAMESPACES();
  TempRoot root;
  EXPECT_IN_NETNS([&] {
    NS_CHECK(small_fs(root, "/nvram"));
    chmod(root.at("/nvram").c_str(), 0700);
    NS_CHECK_EQ(nvram({"set", "x=1"}).status, 0);
    NS_CHECK_EQ(nvram({"commit"}).status, 0);
    NS_CHECK_EQ(nvram({"set", "x=2"}).status, 0);
    fill(root, "/nvram");
    RunResult r = nvram({"commit"});
    NS_CHECK_EQ(r.status, 1);
    NS_CHECK(contains(r.err, "nvram: commit failed: ") && contains(r.err, "No space left on device"));
    NS_CHECK(contains(root.log(), "nvram: commit failed: "));
    NS_CHECK(!root.exists("/nvram/nvram.bin.tmp"));
    reboot(root);
    NS_CHECK_EQ(nvram({"get", "x"}).out, "1\n");
    NS_CHECK_EQ(nvram({"set", "x=3"}).status, 0);
    unfill(root, "/nvram");
    NS_CHECK_EQ(nvram({"commit"}).status, 0);
    reboot(root);
    NS_CHECK_EQ(nvram({"get", "x"}).out, "3\n");
  });
}

TEST(StoreSpace, RestoreOnAFullTmpSaysWhy) {
  SKIP_UNLESS_NAMESPACES();
  TempRoot root;
  EXPECT_IN_NETNS([&] {
    NS_CHECK(small_fs(root, "/tmp"));
    NS_CHECK_EQ(nvram({"set", "x=old"}).status, 0);
    NS_CHECK_EQ(nvram({"backup", "/bk"}).status, 0);
    NS_CHECK_EQ(nvram({"set", "x=new"}).status, 0);
    fill(root, "/tmp");
    RunResult r = nvram({"restore", "/bk"});
    NS_CHECK_EQ(r.status, 1);
    NS_CHECK(contains(r.err, "No space left on device"));
    NS_CHECK(!contains(r.err, "not a valid backup"));
    NS_CHECK_EQ(nvram({"get", "x"}).out, "new\n");
    unfill(root, "/tmp");
    NS_CHECK_EQ(nvram({"restore", "/bk"}).status, 0);
    NS_CHECK_EQ(nvram({"get", "x"}).out, "old\n");
  });
}

}  // namespace
