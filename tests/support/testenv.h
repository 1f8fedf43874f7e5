// Shared test fixtures: a throwaway root prefix and running the real binary.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nrv::test {

// A fresh temporary directory used as NRV_ROOT for the life of the object.
// Sets NRV_ROOT and NRV_LOG (to <root>/.log) in this process and resets the
// platform's cached view of the environment and the store.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // `rel` ("/tmp/x" or "tmp/x") under the root.
  std::string at(const std::string& rel) const;
  std::string read(const std::string& rel) const;  // "" when missing
  void write(const std::string& rel, const std::string& content, int mode = 0644) const;
  bool exists(const std::string& rel) const;
  std::string log() const { return read("/.log"); }
  std::string calls() const { return read("/.calls"); }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};

// Runs the service binary under the name `argv0` (a link made on demand in
// the build directory) with the given arguments; `env` adds to or overrides
// the current environment; `input` is its stdin.
RunResult run_service(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      const std::string& argv0 = "service", const std::string& input = "");

// Runs any program with an argument vector; same result shape.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {},
                      const std::string& input = "");

// True when the test runs as root and can make network namespaces. False
// under an emulator (see emulated()): the kernel tier does not run there.
bool can_use_netns();

// Runs a shell line as user nobody, for what another user plants (links in
// a sticky directory). The directories on the way must let nobody through.
// can_plant_as_nobody(): root, and not under an emulator.
RunResult run_as_nobody(const std::string& line);
bool can_plant_as_nobody();

// True when the suite runs through a user-mode emulator (the s390x cross
// build under qemu; ctest sets NRV_TEST_EMULATED). qemu-user passes netlink
// through a translator that knows only some attributes and message types,
// reports a failed exec from posix_spawn as exit status 127, and the run
// sits in a user namespace (for its private binfmt_misc), so kernel and
// namespace tests cannot give true results there.
bool emulated();

std::string service_bin();

}  // namespace nrv::test
