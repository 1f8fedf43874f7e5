// Hardware probing: text digests of bus lists, reading raw bytes (EEPROMs,
// flash partitions) at an offset.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A stable text digest (24 hex digits) of a text or of a file's contents,
// written into out (size bytes, at least 25); null when out is too small or
// the file cannot be read.
char* hash_string(const char* text, char* out, size_t size);
char* hash_file_string(const char* path, char* out, size_t size);

namespace nrv {
std::string digest_text(std::string_view text);
// Reads exactly `n` bytes at `offset` of a file (under the root prefix); false
// when it cannot be opened or gives fewer bytes.
bool read_exact(std::string_view path, off_t offset, void* buf, size_t n);
}  // namespace nrv
