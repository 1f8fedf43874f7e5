/*
 * Reads the share users, shares and DLNA folders from JSON settings into checked records. Each
 * parser gives for_each_entry a reader that fills one record, tests the field types once through
 * ok, then checks the values and appends the record or returns a reason. A refused entry does not
 * stop the ones after it. The validators run before a value is quoted in a reason or stored, and
 * the two parsers with unique names record a name only after its other checks have passed.
 */
#include "router/shares.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "router/json_list.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv {
namespace {

// Accounts of the system itself: a share user of the same name would give a
// second passwd line for it.
constexpr std::string_view kSystemAccounts[] = {"root", "reboot", "nobody", "ftp", "crontabs"};
// Section names the share server gives a meaning of their own.
constexpr std::string_view kReservedSections[] = {"global", "homes", "printers"};

// The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
// have.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Used for the key of the duplicate check, so the label itself keeps the case it was written in.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Inner blanks are allowed, as in "My Music", but not at either end. Only name characters and
// blanks pass, so a label cannot hold a bracket or a line break. Reserved names are refused in any
// case, "Homes" as well as "homes".
bool valid_label(std::string_view s) {
  if (s.empty() || s.size() > 64 || s.front() == ' ' || s.back() == ' ' || s.front() == '-' || s.front() == '.')
    return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return name_char(c) || c == ' '; })) return false;
  return std::none_of(std::begin(kReservedSections), std::end(kReservedSections),
                      [s](std::string_view r) { return same_word(s, r); });
}

// A password for the share server and the FTP hash: at most 128 bytes, no
// control characters (the user database takes one a line).
bool valid_password(std::string_view s) { return !s.empty() && s.size() <= 128 && safe_text(s); }

}  // namespace

// No blank is allowed here, unlike in a label, and a leading '-' or '.' is refused.
bool valid_user_name(std::string_view s) {
  return !s.empty() && s.size() <= 32 && s.front() != '-' && s.front() != '.' && std::all_of(s.begin(), s.end(), name_char);
}

bool valid_share_mount(std::string_view mp) {
  // The size test refuses "/" alone; the rest is checked without its leading slash, "/mnt/usb" as
  // "mnt/usb".
  return mp.size() > 1 && mp.front() == '/' && valid_mount_point(mp.substr(1));
}

bool valid_share_subdir(std::string_view sd) {
  // An empty sub-directory passes and stands for the mount point itself.
  if (sd.size() > 255 || !safe_text(sd, "\"'\\%$`")) return false;
  for (std::string_view part : split_fields(sd, "/")) {
    // A ".." part would lead out of the mount point, so "music/../.." is refused, while "a..b" is
    // an ordinary name.
    if (part == "." || part == "..") return false;
    // The empty test must come first, since front and back are undefined on an empty view.
    if (!part.empty() && (part.front() == ' ' || part.back() == ' ')) return false;
  }
  return true;
}

std::string share_path(std::string_view mp, std::string_view sd) {
  std::string out(mp);
  // "/mnt/usb" gives "/mnt/usb/music" for both "music" and "/music"; an empty sub-directory gives
  // "/mnt/usb/", with the slash kept.
  if (!sd.starts_with('/')) out += '/';
  out += sd;
  return out;
}

std::vector<ShareUser> parse_share_users(std::string_view text, const char* key) {
  std::vector<ShareUser> out;
  std::set<std::string> seen;
  json::for_each_entry(text, "shares", key, [&](json_object* e) -> std::string {
    bool ok = true;
    ShareUser u;
    u.name = json::text(e, "user", ok).value_or("");
    u.password = json::text(e, "password", ok).value_or("");
    u.samba = json::flag(e, "samba", ok);
    u.ftp = json::flag(e, "ftp", ok);
    if (!ok) return "a field of the wrong type";
    if (!valid_user_name(u.name)) return "user name \"" + shown(u.name) + "\"";
    // This comparison respects case, so only the exact account name is refused.
    if (std::any_of(std::begin(kSystemAccounts), std::end(kSystemAccounts), [&](std::string_view a) { return a == u.name; }))
      return "\"" + u.name + "\" is an account of the system";
    if (!valid_password(u.password)) return "the password of \"" + u.name + "\"";
    // The name is recorded last, so an entry refused above does not block a later sound one. Of
    // two sound entries with the same name, the first stays.
    if (!seen.insert(u.name).second) return "\"" + u.name + "\" twice";
    out.push_back(std::move(u));
    return "";
  });
  return out;
}

std::vector<Share> parse_shares(std::string_view text, const char* key) {
  std::vector<Share> out;
  std::set<std::string> seen;  // labels, in lower case: the share server ignores case
  json::for_each_entry(text, "shares", key, [&](json_object* e) -> std::string {
    bool ok = true;
    Share s;
    s.label = json::text(e, "label", ok).value_or("");
    s.comment = json::text(e, "comment", ok).value_or("");
    s.mp = json::text(e, "mp", ok).value_or("");
    s.sd = json::text(e, "sd", ok).value_or("");
    // An absent access means read and write; other text is refused below, not replaced by a
    // default.
    std::string access = json::text(e, "access", ok).value_or("rw");
    s.guest = json::flag(e, "public", ok);
    s.users = json::texts(e, "users", ok);
    s.samba = json::flag(e, "samba", ok);
    s.ftp = json::flag(e, "ftp", ok);
    if (!ok) return "a field of the wrong type";
    if (!valid_label(s.label)) return "label \"" + shown(s.label) + "\"";
    if (s.comment.size() > 255 || !safe_text(s.comment)) return "the comment of \"" + s.label + "\"";
    if (!valid_share_mount(s.mp)) return "the mount point of \"" + s.label + "\"";
    if (!valid_share_subdir(s.sd)) return "the sub-directory of \"" + s.label + "\"";
    if (access != "rw" && access != "ro") return "the access of \"" + s.label + "\"";
    s.read_only = access == "ro";
    // One malformed name refuses the whole share, so it is not offered with a shortened user list.
    // Only the form is checked here, not whether such a user exists.
    for (const std::string& u : s.users)
      if (!valid_user_name(u)) return "a user of \"" + s.label + "\"";
    // "Media" after "media" is refused, because both give the same key.
    if (!seen.insert(lower(s.label)).second) return "\"" + s.label + "\" twice";
    out.push_back(std::move(s));
    return "";
  });
  return out;
}

// Entries have no name, so repeated folders are all kept and the reasons name only the field; the
// entry number in the log line tells which one was refused.
std::vector<DlnaShare> parse_dlna_shares(std::string_view text, const char* key) {
  std::vector<DlnaShare> out;
  json::for_each_entry(text, "shares", key, [&](json_object* e) -> std::string {
    bool ok = true;
    DlnaShare s;
    s.mp = json::text(e, "mp", ok).value_or("");
    s.sd = json::text(e, "sd", ok).value_or("");
    s.video = json::flag(e, "video", ok);
    s.audio = json::flag(e, "audio", ok);
    s.images = json::flag(e, "images", ok);
    if (!ok) return "a field of the wrong type";
    if (!valid_share_mount(s.mp)) return "the mount point";
    if (!valid_share_subdir(s.sd)) return "the sub-directory";
    out.push_back(std::move(s));
    return "";
  });
  return out;
}

// Each call parses the setting again, so the caller gets its own list with the current values, and
// a blank setting gives an empty one without a log line.
std::vector<ShareUser> getsamba3users() { return parse_share_users(nvram_safe_get("samba3_users")); }
std::vector<Share> getsamba3shares() { return parse_shares(nvram_safe_get("samba3_shares")); }
std::vector<DlnaShare> getdlnashares() { return parse_dlna_shares(nvram_safe_get("dlna_shares")); }

}  // namespace nrv
