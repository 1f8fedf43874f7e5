// The platform's share and user lists, kept in the settings as JSON arrays
// (parsed with json-c):
//
//   "samba3_users"  [{"user": "alice", "password": "...", "samba": true, "ftp": true}, ...]
//   "samba3_shares" [{"label": "media", "mp": "/tmp/mnt/sda1", "sd": "music", "comment": "...",
//                     "access": "rw", "public": false, "users": ["alice"], "samba": true, "ftp": true}, ...]
//   "dlna_shares"   [{"mp": "/tmp/mnt/sda1", "sd": "video", "video": true, "audio": false, "images": false}, ...]
//
// Each field is checked here once, for every file it reaches (passwd
// lines, share server and FTP configurations, mount targets): an entry with
// a bad field is left out with a log line naming the key and the entry's
// place, and the rest of the list stays. A value that is not JSON gives an
// empty list and a log line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nrv {

struct ShareUser {
  std::string name;
  std::string password;  // clear text: the share server and the FTP hash need it
  bool samba = false;    // may use the SMB shares
  bool ftp = false;      // may use the FTP server
};

struct Share {
  std::string label;    // the share's name: an SMB section, an FTP directory
  std::string comment;  // "" reads as the label
  std::string mp;       // mount point of its disk ("/tmp/mnt/sda1")
  std::string sd;       // sub-directory on it ("" for the whole disk; may begin with '/')
  bool read_only = false;
  bool guest = false;   // public: guests may use it
  std::vector<std::string> users;
  bool samba = false;
  bool ftp = false;
};

struct DlnaShare {
  std::string mp;
  std::string sd;
  bool video = false, audio = false, images = false;
};

std::vector<ShareUser> getsamba3users();
std::vector<Share> getsamba3shares();
std::vector<DlnaShare> getdlnashares();

// The same from a given JSON text; `key` names the list in log lines.
std::vector<ShareUser> parse_share_users(std::string_view json, const char* key = "samba3_users");
std::vector<Share> parse_shares(std::string_view json, const char* key = "samba3_shares");
std::vector<DlnaShare> parse_dlna_shares(std::string_view json, const char* key = "dlna_shares");

// The share's directory: the mount point, a '/' unless the sub-directory
// begins with one, and the sub-directory.
std::string share_path(std::string_view mp, std::string_view sd);

// The checks the lists apply, for other values of the same kind.
// A user name: 1-32 of [A-Za-z0-9._-], not beginning with '-' or '.'.
bool valid_user_name(std::string_view name);
// A mount point: an absolute path of plain components ([A-Za-z0-9._-]),
// not "/" itself.
bool valid_share_mount(std::string_view mp);
// A sub-directory or absolute path below a disk: components without
// control characters, quotes, '\\', '%', '$' or '`', no "." or ".."; blanks
// inside a name are allowed.
bool valid_share_subdir(std::string_view sd);

}  // namespace nrv
