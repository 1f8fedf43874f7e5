/*
 * Builds small networks out of network namespaces joined by veth pairs, runs programs in them and
 * finds out which ports answer. The constructor sets a name prefix, add and link build the
 * topology, and run, sh and spawn start programs through "ip netns exec". The probes and the
 * listener are Python scripts passed on the command line; the probes report ports as numbers on
 * standard output. Namespaces and background processes are recorded as they are made, and the
 * destructor uses those two lists to take the bed down.
 */
#include "support/netbed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace nrv::test {
namespace {

// Connects to every port at once (non-blocking, through epoll; in batches
// when the process may not open that many sockets) and prints the ports that accepted within the wait.
const char* const kTcpProbe = R"(
import resource, selectors, socket, sys, time
addr, ports = sys.argv[1], [int(p) for p in sys.argv[2].split(',')]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
try: resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
except (ValueError, OSError): pass
batch = max(100, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 64)
fam = socket.AF_INET6 if ':' in addr else socket.AF_INET
where = socket.getaddrinfo(addr, 1, fam, socket.SOCK_STREAM)[0][4]
opened = []
for at in range(0, len(ports), batch):
    sel = selectors.DefaultSelector()
    for p in ports[at:at + batch]:
        s = socket.socket(fam, socket.SOCK_STREAM)
        s.setblocking(False)
        try: s.connect((where[0], p) + tuple(where[2:]))
        except BlockingIOError: pass
        except OSError:
            s.close(); continue
        sel.register(s, selectors.EVENT_WRITE, p)
    end = time.time() + 1.5
    while sel.get_map() and time.time() < end:
        for key, _ in sel.select(max(0.0, end - time.time())):
            if key.fileobj.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0: opened.append(key.data)
            sel.unregister(key.fileobj); key.fileobj.close()
    for key in list(sel.get_map().values()): key.fileobj.close()
print(' '.join(str(p) for p in sorted(opened)))
)";

// Sends one datagram (a DNS query, which any UDP service may answer) to
// every port and prints the ports that answered: a reply or a refusal.
const char* const kUdpProbe = R"(
import resource, selectors, socket, sys, time
addr, ports = sys.argv[1], [int(p) for p in sys.argv[2].split(',')]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
try: resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
except (ValueError, OSError): pass
batch = max(100, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 64)
fam = socket.AF_INET6 if ':' in addr else socket.AF_INET
where = socket.getaddrinfo(addr, 1, fam, socket.SOCK_DGRAM)[0][4]
query = bytes.fromhex('123401000001000000000000076578616d706c650000010001')
answered = []
for at in range(0, len(ports), batch):
    sel = selectors.DefaultSelector()
    for p in ports[at:at + batch]:
        s = socket.socket(fam, socket.SOCK_DGRAM)
        s.setblocking(False)
        try:
            s.connect((where[0], p) + tuple(where[2:])); s.send(query)
        except OSError:
            s.close(); continue
        sel.register(s, selectors.EVENT_READ, p)
    end = time.time() + 1.5
    while sel.get_map() and time.time() < end:
        for key, _ in sel.select(max(0.0, end - time.time())):
            try: key.fileobj.recv(2048)
            except ConnectionRefusedError: pass
            except OSError: continue
            answered.append(key.data)
            sel.unregister(key.fileobj); key.fileobj.close()
    for key in list(sel.get_map().values()): key.fileobj.close()
print(' '.join(str(p) for p in sorted(answered)))
)";

// Binds every free TCP and UDP port of the list on all IPv4 addresses,
// says "ready", then accepts and closes connections and answers datagrams.
const char* const kListener = R"(
import resource, selectors, socket, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
try: resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
except (ValueError, OSError): pass
sel = selectors.DefaultSelector()
for p in [int(p) for p in sys.argv[1].split(',')]:
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(('0.0.0.0', p))
            if kind == socket.SOCK_STREAM: s.listen(16)
        except OSError:
            s.close(); continue
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, kind)
print('ready', flush=True)
while True:
    for key, _ in sel.select():
        s = key.fileobj
        try:
            if key.data == socket.SOCK_STREAM: s.accept()[0].close()
            else:
                data, peer = s.recvfrom(2048); s.sendto(b'answer', peer)
        except OSError: pass
)";

// The scripts split this argument at the commas: ports 80 and 443 become "80,443".
std::string csv(const std::vector<int>& ports) {
  std::string out;
  for (int p : ports) out += (out.empty() ? "" : ",") + std::to_string(p);
  return out;
}

// Reading stops at the first word that is not a number, and empty output gives an empty list.
std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (int n; in >> n;) out.push_back(n);
  return out;
}

}  // namespace

// With tag "fw" and process id 4321, the namespace "wan" is really "nrvfw-4321-wan". The process
// id lets several test programs build beds with the same tag at once.
NetBed::NetBed(const std::string& tag) : prefix_("nrv" + tag + "-" + std::to_string(getpid()) + "-") {
  if (!can_use_netns()) fail("needs root and network namespaces");
}

// The order matters: kill what runs in the namespaces, reap our own children, wait until the
// namespaces are empty, then delete them.
NetBed::~NetBed() {
  // Whatever still runs in the bed's namespaces was started by the test.
  for (const auto& ns : made_) {
    // Asking the namespace also finds daemons that went to the background and were not started by
    // spawn. The guard matters because kill takes 0 and negative numbers as process groups.
    for (int pid : numbers(run_program({"ip", "netns", "pids", ns}).out))
      if (pid > 1) kill(pid, SIGKILL);
  }
  // This wait has no time limit; it relies on the kill above having reached the spawned processes,
  // which "ip netns exec" replaces with the program under the same process id.
  for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  for (const auto& ns : made_) {
    // After two seconds the deletion is tried even if a process is still listed.
    wait_for(2, [&] { return run_program({"ip", "netns", "pids", ns}).out.empty(); });
    run_program({"ip", "netns", "del", ns});
  }
}

bool NetBed::add(const std::string& ns) {
  if (!ok()) return false;
  const std::string real = prefix_ + ns;
  if (run_program({"ip", "netns", "add", real}).status != 0) {
    fail("cannot create the network namespace " + real);
    return false;
  }
  // Recorded as soon as it exists, so the destructor removes the namespace even when a later step
  // fails.
  made_.push_back(real);
  // The loopback interface of a new namespace starts down, and local connections in it need it up.
  if (sh(ns, "ip link set lo up").status != 0) fail("lo in " + real);
  return ok();
}

bool NetBed::link(const std::string& a, const std::string& a_if, const std::string& b, const std::string& b_if) {
  if (!ok()) return false;
  // Both ends are created directly inside their namespaces, so two peers may both be called "eth0"
  // without clashing with each other or with an interface of the host. The first command that
  // fails skips the rest.
  if (run_program({"ip", "link", "add", a_if, "netns", name(a), "type", "veth", "peer", "name", b_if, "netns", name(b)})
          .status != 0 ||
      sh(a, "ip link set " + a_if + " up").status != 0 || sh(b, "ip link set " + b_if + " up").status != 0)
    fail("cannot link " + a + ":" + a_if + " to " + b + ":" + b_if);
  return ok();
}

std::string NetBed::name(const std::string& ns) const { return prefix_ + ns; }

RunResult NetBed::run(const std::string& ns, const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env) const {
  std::vector<std::string> full{"ip", "netns", "exec", name(ns)};
  full.insert(full.end(), argv.begin(), argv.end());
  return run_program(full, env);
}

// Going through a shell lets the line use pipes, redirections and "&&"; run passes its words on
// unchanged.
RunResult NetBed::sh(const std::string& ns, const std::string& line) const { return run(ns, {"sh", "-c", line}); }

// Starts a program in the background and returns its process id, or -1 when the fork failed. The
// destructor reaps the process, so a caller need not wait for it.
pid_t NetBed::spawn(const std::string& ns, const std::vector<std::string>& argv, const std::string& log) {
  std::vector<std::string> full{"ip", "netns", "exec", name(ns)};
  full.insert(full.end(), argv.begin(), argv.end());
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The child leaves with _exit, so it neither runs the test program's exit handlers nor flushes
    // its copied output buffers a second time. 127 is the shell's status for a command that could
    // not be run.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    // The pointers refer to the strings in full, which must stay unchanged until execvp, and the
    // list has to end in a null pointer.
    std::vector<char*> args;
    for (auto& w : full) args.push_back(w.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) pids_.push_back(pid);
  return pid;
}

std::vector<int> NetBed::tcp_open(const std::string& ns, const std::string& addr, const std::vector<int>& ports) const {
  // The script opens at most its descriptor limit less 64 sockets at once, and waits up to 1.5
  // seconds per batch. With a limit of 1024 that is 960 ports, so the 1044 of well_known_ports
  // take two batches and up to about three seconds. Refused and silent ports are both left out.
  return numbers(run(ns, {"python3", "-c", kTcpProbe, addr, csv(ports)}).out);
}

std::vector<int> NetBed::udp_answering(const std::string& ns, const std::string& addr,
                                       const std::vector<int>& ports) const {
  // Unlike the TCP probe, a refusal counts as an answer here: it shows that the datagram reached
  // the host and that an ICMP error came back. What is left out are the ports that stayed silent,
  // as they do when a packet is dropped.
  return numbers(run(ns, {"python3", "-c", kUdpProbe, addr, csv(ports)}).out);
}

// Returns once the listener has bound its ports, so a probe can follow at once. Ports already
// taken are skipped by the script, and their owners go on answering.
void NetBed::listen_everywhere(const std::string& ns, const std::vector<int>& ports) {
  char dir[] = "/tmp/nrvbed.XXXXXX";
  if (!mkdtemp(dir)) {
    fail("mkdtemp");
    return;
  }
  // The directory is new, so a "ready" left by an earlier listener cannot be mistaken for this
  // one.
  const std::string log = std::string(dir) + "/listener";
  spawn(ns, {"python3", "-c", kListener, csv(ports)}, log);
  auto ready = [&] {
    std::ifstream in(log);
    std::string word;
    // The log may not exist yet or may still be empty, and then the read fails and counts as not
    // ready. If the script dies with an error message, the first word differs and the wait runs
    // out.
    return static_cast<bool>(in >> word) && word == "ready";
  };
  if (!wait_for(10, ready)) fail("the listener in " + ns + " did not start");
  // The listener goes on running with its log open; removing the name does not disturb an open
  // file on Linux.
  std::filesystem::remove_all(dir);
}

// The condition is tested before the clock, so it runs at least once even with zero seconds, and
// once more after the last sleep. A slow condition can make the call last longer than asked, since
// the time is looked at only between tests.
bool NetBed::wait_for(double seconds, const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

RouterBed::RouterBed(const std::string& tag) : NetBed(tag) {
  // The chain stops at the first step that fails. The router reaches "wan" through ixp1 and "lan"
  // through ixp0, and the far end of each link is called eth0. No addresses are set here; that is
  // left to the user of the bed.
  add("wan") && add("router") && add("lan") && link("router", "ixp1", "wan", "eth0") &&
      link("router", "ixp0", "lan", "eth0");
}

// Ports 1 to 1023 and 21 higher ones, 1044 in all, in rising order and without duplicates.
std::vector<int> well_known_ports() {
  std::vector<int> ports;
  for (int p = 1; p <= 1023; ++p) ports.push_back(p);
  for (int p : {1194, 1701, 1723, 1900, 2000, 3128, 5000, 5351, 5353, 5500, 5900, 8000, 8080, 8081, 8118, 8443, 9001,
                9030, 9050, 9100, 10000})
    ports.push_back(p);
  return ports;
}

}  // namespace nrv::test
