/*
 * Turns the NRV_* variables into one cached Env that the other functions here read. The first
 * env() call fills it, and later changes of the environment go unseen until
 * reset_environment_cache() empties it. check_environment() judges what was cached, while the
 * getters answer without reporting a bad value.
 */
#include "platform/sys/root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nrv {
namespace {

struct Env {
  bool loaded = false;
  std::string root;
  bool record = false;
  bool record_cmds = false;
  bool bad_backend = false;
};

Env& env() {
  static Env e;
  if (!e.loaded) {
    e.loaded = true;
    const char* r = std::getenv("NRV_ROOT");
    // A root of "/" is trimmed to nothing below and so equals an unset one; "/tmp/r//" becomes
    // "/tmp/r".
    e.root = r ? r : "";
    while (!e.root.empty() && e.root.back() == '/') e.root.pop_back();
    const char* sys = std::getenv("NRV_SYS");
    e.record = sys && std::strcmp(sys, "record") == 0;
    // An unset or empty NRV_SYS counts as the real backend.
    e.bad_backend = sys && *sys && !e.record && std::strcmp(sys, "real") != 0;
    const char* rc = std::getenv("NRV_RECORD_COMMANDS");
    // Tied to record, so NRV_RECORD_COMMANDS=1 alone changes nothing.
    e.record_cmds = e.record && rc && std::strcmp(rc, "1") == 0;
  }
  return e;
}

}  // namespace

const std::string& root() { return env().root; }

std::string rooted(std::string_view path) {
  if (path.empty() || path.front() != '/' || env().root.empty()) return std::string(path);
  std::string out;
  out.reserve(env().root.size() + path.size());
  out.append(env().root).append(path);
  return out;
}

bool record_mode() { return env().record; }
bool record_commands() { return env().record_cmds; }

void record_call(std::string_view line) {
  std::string path = env().root + "/.calls";
  // O_APPEND puts each write at the current end of the file, so several processes can share the
  // log. A failed open drops the line silently.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string buf(line);
  if (buf.empty() || buf.back() != '\n') buf.push_back('\n');
  ssize_t n = ::write(fd, buf.data(), buf.size());
  (void)n;
  ::close(fd);
}

bool check_environment() {
  Env& e = env();
  if (e.bad_backend) {
    std::fprintf(stderr, "NRV_SYS must be \"real\" or \"record\"\n");
    return false;
  }
  if (e.record && e.root.empty()) {
    std::fprintf(stderr, "NRV_SYS=record needs NRV_ROOT\n");
    return false;
  }
  return true;
}

void reset_environment_cache() { env() = Env{}; }

}  // namespace nrv
