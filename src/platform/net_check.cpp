// Input checks, failure reporting, record-mode lines and the ioctl socket
// shared by the interface, bridge and route primitives.
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/net_internal.h"
#include "platform/root.h"

namespace nrv::net {

bool valid_ifname(std::string_view name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  // Unsigned, so bytes from 0x80 up are not negative and pass the blank test below.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == ':') return false;
  }
  return true;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Each octet takes three characters: octet i has its digits at 3i and 3i+1 and its colon at 3i+2,
// so octet 5 sits at 15 and 16, the end of the 17. Octets before a bad one are already stored in
// out when this returns false.
bool parse_mac(std::string_view text, unsigned char out[6]) {
  if (text.size() != 17) return false;
  for (int i = 0; i < 6; ++i) {
    int hi = hex_digit(text[i * 3]);
    int lo = hex_digit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i < 5 && text[i * 3 + 2] != ':') return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool parse_ipv4(const char* text, in_addr& out) { return text && inet_pton(AF_INET, text, &out) == 1; }

std::string ipv4_text(in_addr a) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

int mask_to_prefix(in_addr mask) {
  uint32_t m = ntohl(mask.s_addr);
  int prefix = __builtin_popcount(m);
  // Contiguous: the ones are exactly the top `prefix` bits.
  uint32_t want = prefix ? ~uint32_t{0} << (32 - prefix) : 0;
  return m == want ? prefix : -1;
}

in_addr prefix_to_mask(int prefix) {
  in_addr a;
  // Prefix 0 needs its own case, since shifting a 32-bit value by 32 is undefined. Prefix 24
  // shifts by 8 and gives 255.255.255.0.
  a.s_addr = htonl(prefix <= 0 ? 0 : ~uint32_t{0} << (32 - prefix));
  return a;
}

int fail(const char* op, std::string_view what, int err) {
  nrv_loginfo("net", "%s %.*s: %s", op, static_cast<int>(what.size()), what.data(), std::strerror(err));
  // Set after the logging, which may itself change errno.
  errno = err;
  return -1;
}

bool record(const std::string& line) {
  if (!record_mode()) return false;
  record_call(line);
  return true;
}

int ifreq_ioctl(unsigned long request, std::string_view name, ifreq& ifr) {
  if (name.size() >= IFNAMSIZ) {
    errno = EINVAL;
    return -1;
  }
  std::memset(ifr.ifr_name, 0, IFNAMSIZ);
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = ::ioctl(fd, request, &ifr);
  // close() may overwrite errno, so the value left by ioctl is kept across it.
  int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

}  // namespace nrv::net
