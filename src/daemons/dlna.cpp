// dlna: the media server over the configured folders of attached disks.
#include <string>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/flash.h"
#include "router/shares.h"
#include "store/nvram.h"
#include "text/text.h"

namespace nrv::daemons {
namespace {

constexpr unsigned long long kFlashDbFree = 128ULL << 20;

// The database: on flash when it is mounted with room for it, else in RAM,
// where it is built again on every start.
std::string database_line() {
  if (jffs_mounted() && nrv::free_space("/jffs").value_or(0) > kFlashDbFree) {
    if (nvram_matchi("dlna_cleandb", 1)) {
      nrv::remove_file("/jffs/minidlna/files.db");
      nvram_set("dlna_cleandb", "0");
    }
    return "db_dir=" + daemon_path("/jffs/minidlna") + "\n";
  }
  nrv::remove_file("/tmp/db/files.db");
  return "";
}

const char* yes_no(const char* key) { return nvram_matchi(key, 1) ? "yes" : "no"; }

int write_dlna(std::string& text) {
  text += database_line();
  text += "port=8200\nnetwork_interface=br0\n";
  for (const DlnaShare& s : getdlnashares()) {
    std::string types = std::string(s.video ? "V" : "") + (s.audio ? "A" : "") + (s.images ? "P" : "");
    // A folder with no type ticked is served for none (minidlna cannot scan
    // a folder given without types).
    if (types.empty()) {
      nrv_loginfo("minidlna", "a folder of dlna_shares has no media type: left out");
      continue;
    }
    text += "media_dir=" + types + "," + daemon_path(share_path(s.mp, s.sd)) + "\n";
  }
  std::string_view name = nvram_safe_get("router_name");
  if (value_ok("minidlna", "router_name", name, Check::kText, 63)) text += "friendly_name=" + std::string(name) + "\n";
  if (nvram_matchi("dlna_thumb", 1))
    text += "album_art_names=Cover.jpg/cover.jpg/AlbumArtSmall.jpg/albumartsmall.jpg/AlbumArt.jpg/albumart.jpg/"
            "Album.jpg/album.jpg/Folder.jpg/folder.jpg/Thumb.jpg/thumb.jpg\n";
  text += nrv::format("merge_media_dirs=%s\n", yes_no("dlna_merge"));
  text += nrv::format("enable_subtitles=%s\n", yes_no("dlna_subtitles"));
  if (nvram_matchi("dlna_no_art", 1)) text += "no_album_art=yes\n";
  const char* meta = yes_no("dlna_metadata");
  text += nrv::format("keep_metadata=%s\nkeep_metadata_with_media=%s\n", meta, meta);
  text +=
      "inotify=yes\nenable_tivo=no\nstrict_dlna=no\nroot_container=B\nmax_connections=10\nnotify_interval=300\n"
      "serial=12345678\nmodel_number=AllShare1.0\n";
  return 0;
}

const Arg kDlnaArgs[] = {{Arg::kWord, "minidlna"}, {Arg::kWord, "-f"}, {Arg::kConfPath}};
const Member kDlna{.name = "dlna",
                   .enable_key = "dlna_enable",
                   .enable_is_one = true,
                   .process = "minidlna",
                   .conf = "minidlna.conf",
                   .write = write_dlna,
                   .args = kDlnaArgs};

}  // namespace
}  // namespace nrv::daemons

int start_dlna() { return nrv::daemons::start_member(nrv::daemons::kDlna); }
