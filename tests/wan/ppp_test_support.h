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
// lacks options of the firmware build: MPPC, LZS, "mppe <flags>", the
// secrets files chosen per link and "ms-ignore-domain"; those lines ("mppc",
// "nomppc", "lzs", "nolzs", "mppe ...", "chap-secrets ...", "pap-secrets ...",
// "ms-ignore-domain") go first.
inline int pppd_dryrun(const nrv::test::TempRoot& root, const std::string& text) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    bool vendor = line == "mppc\n" || line == "nomppc\n" || line == "lzs\n" || line == "nolzs\n" ||
                  line == "ms-ignore-domain\n";
    for (const char* word : {"mppe ", "chap-secrets ", "pap-secrets "}) vendor = vendor || line.rfind(word, 0) == 0;
    if (!vendor) kept += line;
    at = end;
  }
  root.write("/pppd.opts", kept);
  auto r = nrv::test::run_program({"/usr/sbin/pppd", "file", root.at("/pppd.opts"), "pty", "true", "dryrun", "nodetach"});
  if (r.status != 4) ADD_FAILURE() << "pppd: " << r.out << r.err << "\n" << text;
  return r.status;
}

}  // namespace ppptest
