/*
 * Runs a test body in a forked child with its own network and mount namespaces and brings its
 * failures back to the parent as text over a pipe. The child sets up the namespaces, runs the body
 * and writes the collected messages; the parent reads to end of file, then reaps the child and
 * adds a line if it died abnormally. Failed checks, shell lines and iproute2 calls all append to
 * one list per process. The JSON view keeps its parsed tree alive through shared ownership.
 */
#include "support/netns.h"

#include <json-c/json.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "support/testenv.h"

namespace nrv::test {
namespace {

// The fork copies this list, so what the child appends reaches the parent only through the pipe.
std::vector<std::string>& failures() {
  static std::vector<std::string> f;
  return f;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Turns the child into a process of its own namespaces; "" on success.
std::string enter_namespaces() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) < 0) return errno_text("unshare");
  // A new mount namespace can still propagate mounts to the one it was copied from; without this
  // step the /sys changes below could reach the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) return errno_text("make / private");
  // sysfs shows the namespace of whoever mounts it.
  if (umount2("/sys", MNT_DETACH) < 0 && errno != EINVAL) return errno_text("umount /sys");
  // EINVAL above means that /sys was not a mount point, which leaves nothing to detach.
  if (mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0) return errno_text("mount /sys");
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_text("socket");
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
  if (rc == 0) {
    // The flags were read first so that setting IFF_UP keeps the others as they are.
    ifr.ifr_flags |= IFF_UP;
    rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  close(fd);
  return rc == 0 ? "" : errno_text("lo up");
}

void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

void ns_fail(const char* file, int line, const std::string& message) {
  failures().push_back(std::string(file) + ":" + std::to_string(line) + ": " + message);
}

// Setup errors, failed checks and exceptions return by the same pipe, so an empty string is the
// only sign of success.
std::string run_in_netns(const std::function<void()>& body) {
  int p[2];
  if (pipe(p) < 0) return errno_text("pipe");
  pid_t pid = fork();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return errno_text("fork");
  }
  if (pid == 0) {
    close(p[0]);
    // The child inherits whatever the parent had recorded; those entries are not this body's
    // failures.
    failures().clear();
    std::string err = enter_namespaces();
    if (!err.empty()) {
      write_all(p[1], "netns setup: " + err + "\n");
      _exit(1);
    }
    try {
      body();
    } catch (const std::exception& e) {
      failures().push_back(std::string("exception: ") + e.what());
    } catch (...) {
      failures().push_back("unknown exception");
    }
    std::string out;
    for (const auto& f : failures()) out += f + "\n";
    write_all(p[1], out);
    _exit(0);  // no gtest or static teardown in the child
  }
  // While the parent holds its own write end, read() would never report end of file.
  close(p[1]);
  std::string out;
  char buf[4096];
  // The pipe is drained before waitpid(), since a child with more text than the pipe holds would
  // block in write() and never exit.
  for (;;) {
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The child sends its list only after the body ends, so a body that aborts loses its earlier
  // messages and leaves just this line.
  if (WIFSIGNALED(status))
    out += "netns child killed by signal " + std::to_string(WTERMSIG(status)) + "\n";
  else if (WEXITSTATUS(status) != 0 && out.empty())
    out += "netns child exited with " + std::to_string(WEXITSTATUS(status)) + "\n";
  return out;
}

std::string sh(const std::string& command) {
  RunResult r = run_program({"sh", "-c", command});
  if (r.status != 0) ns_fail("sh", 0, command + ": exit " + std::to_string(r.status) + ": " + r.err);
  return r.out;
}

Json Json::parse(const std::string& text) {
  Json j;
  json_object* root = json_tokener_parse(text.c_str());
  if (!root) return j;
  j.root_ = std::shared_ptr<json_object>(root, [](json_object* o) { json_object_put(o); });
  j.node_ = root;
  return j;
}

// The child node is borrowed from the tree, so the view copies root_ to keep it valid after a
// temporary parent is gone. A key whose value is JSON null also counts as missing.
Json Json::operator[](std::string_view key) const {
  Json j;
  json_object* child = nullptr;
  if (node_ && json_object_is_type(node_, json_type_object) &&
      json_object_object_get_ex(node_, std::string(key).c_str(), &child)) {
    j.root_ = root_;
    j.node_ = child;
  }
  return j;
}

Json Json::operator[](size_t index) const {
  Json j;
  if (node_ && json_object_is_type(node_, json_type_array) && index < json_object_array_length(node_)) {
    j.root_ = root_;
    j.node_ = json_object_array_get_idx(node_, index);
  }
  return j;
}

size_t Json::size() const {
  return node_ && json_object_is_type(node_, json_type_array) ? json_object_array_length(node_) : 0;
}

std::string Json::str() const {
  if (!node_) return "";
  if (json_object_is_type(node_, json_type_string)) return json_object_get_string(node_);
  return json_object_to_json_string_ext(node_, JSON_C_TO_STRING_PLAIN);
}

// A failure is only recorded; whatever was printed is still parsed, so callers can go on chaining.
Json ip_json(const std::vector<std::string>& argv) {
  RunResult r = run_program(argv);
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    ns_fail("ip_json", 0, cmd + ": exit " + std::to_string(r.status) + ": " + r.err);
  }
  return Json::parse(r.out);
}

}  // namespace nrv::test
