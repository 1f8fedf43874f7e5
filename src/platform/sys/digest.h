// File digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv {

// The MD5 digest of the whole file at `path` (under the root prefix) as 32
// lower-case hexadecimal characters; nullopt when it cannot be read.
std::optional<std::string> md5_file_hex(std::string_view path);

}  // namespace nrv
