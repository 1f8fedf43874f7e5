/*
 * Digests text or whole files into fixed-width strings and reads exact byte ranges; both C-string
 * entry points reject null input, then share one digest routine and one size-checked copy.
 */
#include "platform/sys/probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "text/text.h"

namespace nrv {

// Two 64-bit FNV-1a runs with different offsets, and the length.
std::string digest_text(std::string_view text) {
  uint64_t a = 14695981039346656037ull, b = 0x84222325cbf29ce4ull;
  for (unsigned char c : text) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 1099511628211ull;
  }
  // Masking the length to 32 bits caps it at eight digits, so the result stays 24 characters.
  return format("%016llx%08llx", static_cast<unsigned long long>(a ^ (b >> 7)),
                static_cast<unsigned long long>(text.size() & 0xffffffffu));
}

bool read_exact(std::string_view path, off_t offset, void* buf, size_t n) {
  int fd = ::open(rooted(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    // A short read resumes where it stopped: with n 10 and 4 bytes in, this asks for 6 at offset +
    // 4.
    ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    // End of file (0) leaves got below n, hence false.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == n;
}

}  // namespace nrv

namespace {
char* put_digest(const std::string& d, char* out, size_t size) {
  // The NUL needs room too: 24 digits take a size of 25.
  if (!out || size < d.size() + 1) return nullptr;
  std::memcpy(out, d.c_str(), d.size() + 1);
  return out;
}
}  // namespace

char* hash_string(const char* text, char* out, size_t size) {
  if (!text) return nullptr;
  return put_digest(nrv::digest_text(text), out, size);
}

char* hash_file_string(const char* path, char* out, size_t size) {
  if (!path) return nullptr;
  auto text = nrv::read_file(path);
  if (!text) return nullptr;
  return put_digest(nrv::digest_text(*text), out, size);
}
