// Linked into the static program only. glibc's name-service lookups need the
// shared NSS modules at run time, so a static program cannot use them; the
// program never looks up names or protocols (the network library it links
// carries such lookups in helpers it does not call). These take their place
// and refuse, so the static link holds no half-working lookup.
#include <netdb.h>

extern "C" {

int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res) {
  if (res) *res = nullptr;
  return EAI_FAIL;
}

protoent* getprotobyname(const char*) { return nullptr; }

protoent* getprotobynumber(int) { return nullptr; }

}  // extern "C"
