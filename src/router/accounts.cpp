#include "router/accounts.h"

#include <cstdio>
#include <functional>
#include <set>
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

namespace {

// The account names of a passwd text.
std::set<std::string, std::less<>> names_in(std::string_view text) {
  std::set<std::string, std::less<>> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (size_t colon = line.find(':'); colon != std::string_view::npos) out.emplace(line.substr(0, colon));
    at = end + 1;
  }
  return out;
}

}  // namespace

bool account_exists(std::string_view name) {
  return names_in(read_file(kPasswdFile).value_or("")).count(name) > 0;
}

int add_passwd_lines(const std::vector<std::pair<std::string, std::string>>& accounts) {
  std::string text = read_file(kPasswdFile).value_or("");
  auto names = names_in(text);
  const size_t before = text.size();
  if (!text.empty() && text.back() != '\n') text += '\n';
  for (const auto& [name, line] : accounts)
    if (names.insert(name).second) text.append(line).append("\n");
  if (text.size() == before) return 0;
  return write_file(kPasswdFile, text, 0644);
}

int add_passwd_line(std::string_view name, std::string_view line) {
  return add_passwd_lines({{std::string(name), std::string(line)}});
}

}  // namespace nrv
