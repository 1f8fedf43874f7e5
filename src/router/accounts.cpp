#include "router/accounts.h"

#include <cstdio>
#include <string>

#include "platform/sys/crypt.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"

namespace nrv {

int write_account_files() {
  const char* stored = nvram_safe_get("http_passwd");
  const bool usable = is_crypt_hash(stored);
  // Never an account without a password, never a line the value adds.
  if (!usable) nrv_loginfo("mkfiles", "http_passwd is not a password hash: root and reboot are locked");
  const char* hash = usable ? stored : "!";
  if (write_file(kPasswdFile,
                 "root:x:0:0:Root User,,,:/tmp/root:/bin/sh\n"
                 "reboot:x:0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
                 "nobody:x:99:99:Nobody:/:/bin/false\n",
                 0644) != 0) {
    std::perror("/tmp/etc/passwd");
    return -1;
  }
  if (write_file("/tmp/etc/shadow", format("root:%s:::::::\nreboot:%s:::::::\nnobody:*:::::::\n", hash, hash), 0600) !=
      0) {
    std::perror("/tmp/etc/shadow");
    return -1;
  }
  if (write_file("/tmp/etc/group", "root:x:0:\nnobody:x:99:\n", 0644) != 0) {
    std::perror("/tmp/etc/group");
    return -1;
  }
  return 0;
}

bool account_exists(std::string_view name) {
  const std::string text = read_file(kPasswdFile).value_or("");
  const std::string head = std::string(name) + ":";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(at, end - at).starts_with(head)) return true;
    at = end + 1;
  }
  return false;
}

int add_passwd_line(std::string_view name, std::string_view line) {
  if (account_exists(name)) return 0;
  std::string text = read_file(kPasswdFile).value_or("");
  if (!text.empty() && text.back() != '\n') text += '\n';
  text.append(line).append("\n");
  return write_file(kPasswdFile, text, 0644);
}

}  // namespace nrv
