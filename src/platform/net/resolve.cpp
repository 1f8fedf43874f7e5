/*
 * Turns a name into IPv4 text: a literal address is only normalised, and a valid host name goes to
 * getaddrinfo, whose first answer is used.
 */
#include "platform/net/resolve.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "text/validate.h"

std::string getIPFromName(std::string_view name) {
  if (auto a = nrv::parse_ipv4(name)) return nrv::ipv4_text(*a);
  if (!nrv::valid_hostname(name, true)) return "0.0.0.0";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::string host(name);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return "0.0.0.0";
  std::string out = nrv::ipv4_text(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr);
  freeaddrinfo(res);
  return out;
}
