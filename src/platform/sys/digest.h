// Digests of files and of data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv {

// The MD5 digest of the whole file at `path` (under the root prefix) as 32
// lower-case hexadecimal characters; nullopt when it cannot be read.
std::optional<std::string> md5_file_hex(std::string_view path);

// The SHA-256 digest of `data` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view data);

}  // namespace nrv
