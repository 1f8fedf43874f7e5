// The stock pppd as the reader of generated PPP options files.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/testenv.h"

namespace ppptest {

inline bool have_pppd() { return access("/usr/sbin/pppd", X_OK) == 0; }

// pppd reads `text` as an options file and stops at the kernel's PPP check:
// 4 when every option was taken, 2 for one it did not take. Debian's pppd
// lacks the firmware build's MPPC and "mppe <flags>" options: those lines
// ("mppc", "nomppc", "mppe ...") go first.
inline int pppd_dryrun(const nrv::test::TempRoot& root, const std::string& text) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    if (line != "mppc\n" && line != "nomppc\n" && line.rfind("mppe ", 0) != 0) kept += line;
    at = end;
  }
  root.write("/pppd.opts", kept);
  auto r = nrv::test::run_program({"/usr/sbin/pppd", "file", root.at("/pppd.opts"), "pty", "true", "dryrun", "nodetach"});
  if (r.status != 4) ADD_FAILURE() << "pppd: " << r.out << r.err << "\n" << text;
  return r.status;
}

}  // namespace ppptest
