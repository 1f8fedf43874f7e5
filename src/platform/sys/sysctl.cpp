/*
 * Hands the callback each file that walk_files reports under four /proc/sys trees, split into
 * directory, dotted key and name.
 */
#include "platform/sys/sysctl.h"

#include "platform/sys/files.h"

void sysctl_apply(int mode, const std::function<void(const std::string&, const std::string&, const std::string&, int)>& cb) {
  for (const char* top : {"net", "vm", "kernel", "fs"}) {
    nrv::walk_files(std::string("/proc/sys/") + top, [&](const std::string& below) {
      std::string rel = std::string(top) + "/" + below;  // "net/ipv4/tcp_fin_timeout"
      // The added top name guarantees a slash here, even for a file directly in the tree.
      auto slash = rel.rfind('/');
      std::string key = rel;
      for (char& ch : key)
        if (ch == '/') ch = '.';
      cb("/proc/sys/" + rel.substr(0, slash), key, rel.substr(slash + 1), mode);
    });
  }
}
