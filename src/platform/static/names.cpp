// Linked into the static program only (glibc builds). glibc's name lookups
// load shared NSS modules at run time, which a static glibc program cannot do
// soundly, and the linker warns of it. This getaddrinfo asks `getent`, a
// program of the same C library, and builds the answer from its lines; musl
// (the reference target) resolves by itself and needs none of this.
// Protocols are never looked up (the network library carries such lookups in
// helpers the program does not call): those refuse.
#include <netdb.h>

#ifdef __GLIBC__
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// The output of `getent <database> <name>`, or "" when it could not run.
std::string getent(const char* database, const char* name) {
  int fd[2];
  if (pipe2(fd, O_CLOEXEC) < 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("getent"), const_cast<char*>(database), const_cast<char*>(name), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "getent", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fd[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || out.size() > 65536) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd[0]);
  if (rc == 0)
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  return rc == 0 ? out : std::string();
}

int socktype_of(const std::string& word) {
  if (word == "STREAM") return SOCK_STREAM;
  if (word == "DGRAM") return SOCK_DGRAM;
  if (word == "RAW") return SOCK_RAW;
  return -1;
}

// One entry with its address in the same allocation, freed by freeaddrinfo.
addrinfo* make_entry(int family, int socktype, const void* addr) {
  size_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  auto* ai = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + len));
  if (!ai) return nullptr;
  ai->ai_family = family;
  ai->ai_socktype = socktype;
  ai->ai_protocol = socktype == SOCK_STREAM ? IPPROTO_TCP : socktype == SOCK_DGRAM ? IPPROTO_UDP : 0;
  ai->ai_addrlen = static_cast<socklen_t>(len);
  ai->ai_addr = reinterpret_cast<sockaddr*>(ai + 1);
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_addr, addr, sizeof sin->sin_addr);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
    sin6->sin6_family = AF_INET6;
    std::memcpy(&sin6->sin6_addr, addr, sizeof sin6->sin6_addr);
  }
  return ai;
}

}  // namespace

extern "C" {

void freeaddrinfo(addrinfo* ai) {
  while (ai) {
    addrinfo* next = ai->ai_next;
    std::free(ai);
    ai = next;
  }
}

// Names only: a service given by name or number is not looked up.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  if (!res) return EAI_FAIL;
  *res = nullptr;
  if (!node || !*node || service) return EAI_NONAME;
  int family = hints ? hints->ai_family : AF_UNSPEC;
  int want = hints ? hints->ai_socktype : 0;
  const char* db = family == AF_INET ? "ahostsv4" : family == AF_INET6 ? "ahostsv6" : "ahosts";
  std::string text = getent(db, node);
  addrinfo** tail = res;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t a = line.find_first_of(" \t");
    if (a == std::string::npos) continue;
    size_t b = line.find_first_not_of(" \t", a);
    size_t c = b == std::string::npos ? b : line.find_first_of(" \t", b);
    int socktype = b == std::string::npos ? -1 : socktype_of(line.substr(b, c - b));
    if (socktype < 0 || (want && socktype != want)) continue;
    std::string addr = line.substr(0, a);
    unsigned char raw[sizeof(in6_addr)];
    int fam = inet_pton(AF_INET, addr.c_str(), raw) == 1 ? AF_INET
              : inet_pton(AF_INET6, addr.c_str(), raw) == 1 ? AF_INET6 : AF_UNSPEC;
    if (fam == AF_UNSPEC || (family != AF_UNSPEC && fam != family)) continue;
    addrinfo* ai = make_entry(fam, socktype, raw);
    if (!ai) {
      freeaddrinfo(*res);
      *res = nullptr;
      return EAI_MEMORY;
    }
    *tail = ai;
    tail = &ai->ai_next;
  }
  return *res ? 0 : EAI_NONAME;
}

protoent* getprotobyname(const char*) { return nullptr; }

protoent* getprotobynumber(int) { return nullptr; }

}  // extern "C"
#endif
