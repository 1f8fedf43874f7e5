// A static program with the name-lookup stand-in: "localhost" resolves
// through getent to 127.0.0.1, a name that does not exist resolves to nothing.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

namespace {

bool resolves_to(const char* name, const char* want) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  bool found = false;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    if (want && std::strcmp(text, want) == 0 && a->ai_socktype == SOCK_DGRAM) found = true;
  }
  freeaddrinfo(res);
  return want ? rc == 0 && found : rc != 0 && !res;
}

}  // namespace

int main() {
  bool ok = resolves_to("localhost", "127.0.0.1") && resolves_to("no-such-host.invalid", nullptr);
  std::puts(ok ? "ok" : "lookup results differ");
  return ok ? 0 : 1;
}
