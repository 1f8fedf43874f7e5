/*
 * Wraps libmd's one-call digest helpers, which write hexadecimal text into a caller's buffer.
 */
#include "platform/sys/digest.h"

#include <md5.h>
#include <sha2.h>

#include "platform/sys/root.h"

namespace nrv {

std::optional<std::string> md5_file_hex(std::string_view path) {
  // The length constant includes the terminating NUL, so std::string(hex) ends correctly.
  char hex[MD5_DIGEST_STRING_LENGTH];
  if (!MD5File(rooted(path).c_str(), hex)) return std::nullopt;
  return std::string(hex);
}

std::string sha256_hex(std::string_view data) {
  char hex[SHA256_DIGEST_STRING_LENGTH];
  SHA256Data(reinterpret_cast<const uint8_t*>(data.data()), data.size(), hex);
  return std::string(hex);
}

}  // namespace nrv
