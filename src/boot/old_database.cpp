// The old-format settings database left by an earlier firmware.
#include "boot/first_stage.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/probe.h"
#include "platform/sys/system.h"
#include "store/nvram.h"

namespace nrv::boot {
namespace {
constexpr const char* kOldDatabase = "/tmp/nvram/nvram.db";
}  // namespace

// Converts an old-format database once: the old store is erased only after
// the converted settings are safely committed, and a file already converted
// (by its digest) is not converted again.
void convert_old_database() {
  if (!f_exists(kOldDatabase)) return;
  char digest[40];
  if (!hash_file_string(kOldDatabase, digest, sizeof digest)) return;
  if (nvram_match("nvram_db_converted", digest)) {
    nrv_loginfo("init", "old settings database already converted");
    return;
  }
  if (eval_va("/usr/sbin/convertnvram") != 0) {
    nrv_loginfo("init", "converting the old settings database failed, old store kept");
    return;
  }
  nvram_set("nvram_db_converted", digest);
  if (nvram_commit() != 0) {
    nrv_loginfo("init", "cannot commit the converted settings, old store kept");
    return;
  }
  nrv_system_command({"/sbin/mtd", "erase", "nvram"});
}

}  // namespace nrv::boot
