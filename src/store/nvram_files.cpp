// Settings values written to files, verbatim.
#include <cstdio>
#include <cstring>

#include "platform/sys/files.h"
#include "store/nvram.h"

int fwritenvram(std::string_view key, FILE* fp) {
  const char* v = nvram_get(key);
  if (!v || !fp) return -1;
  size_t n = std::strlen(v);
  // An empty value is a success: no bytes are asked for and none are written.
  return std::fwrite(v, 1, n, fp) == n ? 0 : -1;
}

int writenvram(std::string_view key, const char* path, mode_t mode) {
  const char* v = nvram_get(key);
  // Only an unset key is refused; a key set to an empty value goes on to write_file, so the file
  // then holds nothing rather than its old content.
  if (!v || !path || !*path) return -1;
  return nrv::write_file(path, v, mode);
}

int write_nvram(const char* path, std::string_view key, mode_t mode) { return writenvram(key, path, mode); }
int nvram2file(std::string_view key, const char* path, mode_t mode) { return writenvram(key, path, mode); }
