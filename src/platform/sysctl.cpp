/*
 * Walks four /proc/sys trees below the root prefix and gives the callback each regular file as an
 * unprefixed directory, a dotted key, a name and the mode.
 */
#include "platform/sysctl.h"

#include <filesystem>
#include <system_error>

#include "platform/root.h"

void sysctl_apply(int mode, const std::function<void(const std::string&, const std::string&, const std::string&, int)>& cb) {
  namespace fs = std::filesystem;
  const std::string base = nrv::rooted("/proc/sys");
  for (const char* top : {"net", "vm", "kernel", "fs"}) {
    // An error in ec ends this tree alone; one in ec2 just skips the entry.
    std::error_code ec;
    fs::recursive_directory_iterator it(base + "/" + top, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (!it->is_regular_file(ec2)) continue;
      // With root "/tmp/r" base has 15 characters, so 16 are cut, the slash included.
      std::string rel = it->path().string().substr(base.size() + 1);  // "net/ipv4/tcp_fin_timeout"
      auto slash = rel.rfind('/');
      std::string key = rel;
      for (char& ch : key)
        if (ch == '/') ch = '.';
      cb("/proc/sys/" + rel.substr(0, slash), key, rel.substr(slash + 1), mode);
    }
  }
}
