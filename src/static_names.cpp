// Linked into the static program only. glibc's name-service lookups need the
// shared NSS modules at run time, so a static glibc program cannot use them
// (musl resolves by itself and keeps its own). The one name the program
// looks up is a tunnel server's (getIPFromName), which in a static glibc
// build answers "0.0.0.0" unless it is given a dotted address; protocols are
// never looked up (the network library it links carries such lookups in
// helpers it does not call). These take their place and refuse, so the
// static link holds no half-working lookup.
#include <netdb.h>

#ifdef __GLIBC__
extern "C" {

int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res) {
  if (res) *res = nullptr;
  return EAI_FAIL;
}

void freeaddrinfo(addrinfo*) {}

protoent* getprotobyname(const char*) { return nullptr; }

protoent* getprotobynumber(int) { return nullptr; }

}  // extern "C"
#endif
