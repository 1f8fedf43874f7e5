/*
 * Acts on nvram settings once a disk is mounted. Neither function returns a result, so
 * mount_partition, which calls them one after the other, reports the mount's own outcome whatever
 * happens here.
 */
#include "storage/after_mount.h"

#include "platform/sys/digest.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::storage {

void run_on_mount(const std::string& device) {
  std::string script = nvram_safe_get("usb_runonmount");
  if (script.empty()) return;
  // The slash is tested first because safe_relative_path gets only the text after it:
  // "/opt/run.sh" is checked as "opt/run.sh".
  if (script[0] != '/' || !safe_text(script) || !safe_relative_path(script.substr(1))) {
    nrv_loginfo("usb", "usb_runonmount is not an absolute path, not run");
    return;
  }
  if (!f_exists(script.c_str())) return;
  run_with_env({script, rooted(device)},
               {"PATH=/sbin:/bin:/usr/sbin:/usr/bin:/jffs/sbin:/jffs/bin:/jffs/usr/sbin:/jffs/usr/bin:/mmc/sbin:"
                "/mmc/bin:/mmc/usr/sbin:/mmc/usr/bin:/opt/bin:/opt/sbin:/opt/usr/bin:/opt/usr/sbin",
                "LD_LIBRARY_PATH=/lib:/usr/lib:/jffs/lib:/jffs/usr/lib:/mmc/lib:/mmc/usr/lib:/opt/lib:/opt/usr/lib"});
}

void restore_settings_backup(const std::string& mount_point) {
  std::string backup = mount_point + "/nvrambak.bin";
  if (!f_exists(backup.c_str())) return;
  auto digest = md5_file_hex(backup);
  // An unreadable backup and one whose digest is already stored both end here without a log line,
  // so plugging the same disk in again changes nothing.
  if (!digest || nvram_match("backup_hash", *digest)) return;
  if (!nvram_matchi("usb_restore_settings", 1)) {
    nrv_loginfo("usb", "settings backup %s not restored: usb_restore_settings is off", backup.c_str());
    return;
  }
  if (nvram_restore(backup.c_str()) != 0) {
    nrv_loginfo("usb", "settings backup %s could not be restored", backup.c_str());
    return;
  }
  nrv_loginfo("usb", "settings restored from %s", backup.c_str());
  // Reached only after a successful restore, so a failed one leaves the old digest and is tried
  // again at the next mount.
  nvram_set("backup_hash", *digest);
  nvram_commit();
  eval_va("event", "3", "1", "15");
}

}  // namespace nrv::storage
