// Helpers of the store's fault tests: damage a store file in place, find
// the journal's records, "reboot" (the root's /tmp removed).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/nvram.h"
#include "support/testenv.h"

namespace nrv::test {

// Flips bits of the byte at `offset` of a file under the root, in place
// (as damage would: no truncation of a file others may map).
inline void flip_byte(const TempRoot& root, const std::string& rel, size_t offset, unsigned char mask = 0x08) {
  int fd = ::open(root.at(rel).c_str(), O_RDWR);
  if (fd < 0) return;
  unsigned char c = 0;
  if (::pread(fd, &c, 1, static_cast<off_t>(offset)) == 1) {
    c ^= mask;
    (void)!::pwrite(fd, &c, 1, static_cast<off_t>(offset));
  }
  ::close(fd);
}

// Offset of `needle` in a file under the root; npos when absent.
inline size_t offset_of(const TempRoot& root, const std::string& rel, const std::string& needle) {
  return root.read(rel).find(needle);
}

// Offsets of the journal's records (after its 64-byte header).
inline std::vector<size_t> journal_records(const TempRoot& root) {
  std::string j = root.read("/tmp/nvram/journal");
  std::vector<size_t> out;
  for (size_t pos = 64; pos + 8 <= j.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(j.data() + pos);
    uint32_t len = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;  // little-endian
    if (len == 0 || pos + 8 + len > j.size()) break;
    out.push_back(pos);
    pos += 8 + len;
  }
  return out;
}

// The live store is gone, the flash stays; the next read seeds it again.
inline void reboot(const TempRoot& root) {
  std::filesystem::remove_all(root.at("/tmp/nvram"));
  nvram_reset_for_tests();
}

// A fresh view, as a new process reads the store.
inline std::string fresh_get(const std::string& key) {
  nvram_reset_for_tests();
  const char* v = nvram_get(key);
  return v ? v : "(unset)";
}

}  // namespace nrv::test
