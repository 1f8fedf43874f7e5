// The dispatcher against a fixture table: the usage listing, every dispatch
// path and its exit status, the start check with recorded key states and a
// real process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/dispatcher.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

// The fixture functions record their runs in these globals because the table takes plain function
// pointers, which cannot carry state of their own. A test passes words to call(), which runs
// nrv::dispatch on kFixture; the row functions leave their traces here and the test compares them.
// The order of entries in g_calls matters, since an emulated restart is told from a native one
// only by which functions ran and in what order.
std::vector<std::string> g_calls;
std::vector<std::string> g_main_args;
int g_main_argc = -1;
bool g_main_null_end = false;

int start_a() { g_calls.push_back("start_a"); return 0; }
int stop_a() { g_calls.push_back("stop_a"); return 0; }
int restart_a() { g_calls.push_back("restart_a"); return 0; }
int start_b() { g_calls.push_back("start_b"); return 0; }
// Drops the recorded states of the two keys that deps_b names. Without this a start after a stop
// would find the keys unchanged and be skipped as long as the process still runs.
int stop_b() {
  g_calls.push_back("stop_b");
  nvram_delstates("fix_key1 fix_key2");
  return 0;
}
const char* deps_b() { return "fix_key1 fix_key2"; }
// Must equal the process name FixtureDaemon gives its child, or the start check would never find
// it running.
const char* proc_b() { return "nrvfixd"; }
const char* deps_c() { return "fix_key1"; }
// Copies the arguments, as the pointers lead into strings that live only as long as call(). The
// result 7 differs from both 0 and 255, so a test can tell that the routine's own result came
// through.
int main_m(int argc, char** argv) {
  g_main_argc = argc;
  g_main_args.assign(argv, argv + argc);
  g_main_null_end = argv[argc] == nullptr;
  return 7;
}

// clang-format off
const ServiceEntry kFixture[] = {
    // name                      start    deps    proc    stop    main    restart
    {"both",                     start_a, nullptr, nullptr, stop_a, nullptr, nullptr},
    {"native",                   start_a, nullptr, nullptr, stop_a, nullptr, restart_a},
    {"stoponly",                 nullptr, nullptr, nullptr, stop_a, nullptr, nullptr},
    {"startrestart",             start_a, nullptr, nullptr, nullptr, nullptr, restart_a},
    {"mainonly",                 nullptr, nullptr, nullptr, nullptr, main_m, nullptr},
    {"twice",                    nullptr, nullptr, nullptr, stop_a, main_m, nullptr},
    {"averyveryverylongname",    start_a, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"exactly15chars_",          start_a, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"eight888",                 start_a, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"seven77",                  start_a, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sixteen_chars___",         nullptr, nullptr, nullptr, nullptr, main_m, nullptr},
    {"withdeps",                 start_b, deps_b, proc_b, stop_b, nullptr, nullptr},
    {"depsnoproc",               start_b, deps_c, nullptr, stop_b, nullptr, nullptr},
};
// clang-format on

const char* kFixtureUsage =
    "service servicename start|stop|restart|main args... [-f]\n"
    "options:\n"
    "-f : force start of service, no matter if neccessary\n"
    "List of services:\n"
    "\tboth\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tnative\t\t\t[start] [stop] [restart] (native) \n"
    "\tstoponly\t\t[stop] \n"
    "\tstartrestart\t\t[start] [restart] (native) \n"
    "\ttwice\t\t\t[stop] \n"
    "\taveryveryverylongname\t[start] \n"
    "\texactly15chars_\t\t[start] \n"
    "\teight888\t\t[start] \n"
    "\tseven77\t\t\t[start] \n"
    "\twithdeps\t\t[start] [stop] [restart] (emulated) \n"
    "\tdepsnoproc\t\t[start] [stop] [restart] (emulated) \n"
    "\n"
    "List of main routines:\n"
    "\tmainonly\t\t[main]\n"
    "\ttwice\t\t\t[main]\n"
    "\tsixteen_chars___\t[main]\n";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Takes the words by value because argv needs writable characters; the pointers stay valid as the
// vector is not changed after they are taken. The closing null is left out of the count, as in a
// real argv.
Outcome call(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int st = nrv::dispatch(kFixture, static_cast<int>(words.size()), argv.data());
  // Keeps the low eight bits, as a shell would see the exit status: a result of -1 becomes 255.
  Outcome o{st & 0xff, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own root, but the
// globals outlive it and SetUp has to clear them.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_main_args.clear();
    g_main_argc = -1;
  }
  nrv::test::TempRoot root_;
};

TEST_F(Dispatcher, UsageListingByteForByte) {
  // Two words are still too few to dispatch: a valid row name without a method gives the same
  // listing as no name.
  for (auto words : {std::vector<std::string>{"service"}, std::vector<std::string>{"service", "both"}}) {
    Outcome o = call(words);
    EXPECT_EQ(o.status, 255);
    // The padding follows tab stops of eight: "seven77" (7 characters) gets three tabs, "eight888"
    // and "exactly15chars_" two, "sixteen_chars___" one.
    EXPECT_EQ(o.out, kFixtureUsage);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Dispatcher, NotFoundPaths) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // Only an unknown row name prints a message. A known row without a function for the method fails
  // silently, with the same status.
  const Case cases[] = {
      {{"service", "nfs", "start"}, "method nfs not found\n"},
      {{"service", "stoponly", "start"}, ""},     // empty slot
      {{"service", "mainonly", "stop"}, ""},      // empty slot
      {{"service", "mainonly", "restart"}, ""},   // no start and stop
      {{"service", "stoponly", "restart"}, ""},   // stop alone cannot restart
      {{"service", "both", "main"}, ""},          // no main
      {{"service", "both", "reload"}, ""},        // unknown method
      {{"service", "both", "START"}, ""},         // methods are case-sensitive
      {{"service", "Both", "start"}, "method Both not found\n"},
  };
  for (const Case& c : cases) {
    Outcome o = call(c.words);
    EXPECT_EQ(o.status, 255) << c.words[1] << " " << c.words[2];
    EXPECT_EQ(o.err, c.err) << c.words[1] << " " << c.words[2];
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Dispatcher, StartStopAndRestarts) {
  EXPECT_EQ(call({"service", "both", "start"}).status, 0);
  EXPECT_EQ(call({"service", "both", "stop"}).status, 0);
  EXPECT_EQ(call({"service", "both", "restart"}).status, 0);     // emulated
  EXPECT_EQ(call({"service", "native", "restart"}).status, 0);   // native
  EXPECT_EQ(call({"service", "startrestart", "restart"}).status, 0);
  // The second "stop_a" and the "start_a" after it are the emulated restart, stop first. "native"
  // has start and stop too, yet only its restart function runs.
  std::vector<std::string> want{"start_a", "stop_a", "stop_a", "start_a", "restart_a", "restart_a"};
  EXPECT_EQ(g_calls, want);
}

TEST_F(Dispatcher, MainGetsNameAndWordsAfterMethod) {
  Outcome o = call({"service", "twice", "main", "b", "10.0.0.1/8", "-f"});
  EXPECT_EQ(o.status, 7);
  // Six words less "service" and the method leave four. "-f" is handed on here like any other
  // word.
  EXPECT_EQ(g_main_argc, 4);
  EXPECT_EQ(g_main_args, (std::vector<std::string>{"twice", "b", "10.0.0.1/8", "-f"}));
  EXPECT_TRUE(g_main_null_end);
  call({"service", "mainonly", "main"});
  EXPECT_EQ(g_main_argc, 1);
  EXPECT_EQ(g_main_args, (std::vector<std::string>{"mainonly"}));
}

// A process named "nrvfixd" under the test root: a copy of sleep.
class FixtureDaemon {
 public:
  explicit FixtureDaemon(const nrv::test::TempRoot& root) {
    std::string bin = root.at("/nrvfixd");
    std::filesystem::copy_file("/bin/sleep", bin, std::filesystem::copy_options::overwrite_existing);
    pid_ = fork();
    if (pid_ == 0) {
      execl(bin.c_str(), "nrvfixd", "30", static_cast<char*>(nullptr));
      // Reached only if the exec failed; _exit ends the child without running the test program's
      // exit handlers or flushing its copied buffers.
      _exit(127);
    }
    // Wait until the exec has happened, so its name is visible.
    std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    // Waits at most 400 times 5 ms, about 2 s, then goes on without failing. Until the exec the
    // child still bears the test program's name.
    for (int i = 0; i < 400; ++i) {
      char buf[32] = {0};
      if (FILE* f = std::fopen(comm.c_str(), "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
      }
      if (std::string(buf) == "nrvfixd\n") break;
      usleep(5000);
    }
  }
  ~FixtureDaemon() { stop(); }
  void stop() {
    // The guard lets the destructor follow an explicit stop, and keeps a failed fork's -1 away
    // from kill, where it would address every process it may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Waiting here means the process has ended and is reaped before the caller's next start
      // check.
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(Dispatcher, StartCheckWithDepsAndProcess) {
  nvram_set("fix_key1", "a");
  nvram_set("fix_key2", "b");
  FixtureDaemon daemon(root_);

  // First start: nothing recorded yet, so it runs.
  call({"service", "withdeps", "start"});
  // Unchanged keys, process running: skipped, exit 0.
  EXPECT_EQ(call({"service", "withdeps", "start"}).status, 0);
  // "-f" as the fourth word forces it; as the fifth it does not.
  call({"service", "withdeps", "start", "-f"});
  call({"service", "withdeps", "start", "extra", "-f"});
  // Four starts, two runs: the first and the forced one.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start_b", "start_b"}));

  // A changed key makes the next start run, once.
  g_calls.clear();
  nvram_set("fix_key2", "changed");
  call({"service", "withdeps", "start"});
  call({"service", "withdeps", "start"});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start_b"}));

  // The stop forgets the record: the next start runs.
  g_calls.clear();
  call({"service", "withdeps", "stop"});
  call({"service", "withdeps", "start"});
  call({"service", "withdeps", "start"});
  // stop_b leaves the daemon running, so it is the dropped record alone that lets the first start
  // through.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"stop_b", "start_b"}));

  // The process is gone: the start runs although no key changed.
  g_calls.clear();
  daemon.stop();
  call({"service", "withdeps", "start"});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start_b"}));

  // Without a proc slot only the keys count.
  g_calls.clear();
  // This row's first start runs although "withdeps" has already recorded fix_key1. The second is
  // skipped with no nrvfixd alive, so an empty proc slot does not count as a dead process.
  call({"service", "depsnoproc", "start"});
  call({"service", "depsnoproc", "start"});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start_b"}));
}

TEST_F(Dispatcher, DebugLines) {
  setenv("NRV_DEBUG", "1", 1);
  call({"service", "both", "start"});
  call({"service", "both", "main"});
  call({"service", "nfs", "stop"});
  unsetenv("NRV_DEBUG");
  // The missing function is named as method, underscore and row, also when the row itself is
  // unknown, as in "stop_nfs".
  EXPECT_EQ(root_.log(),
            "debug2: call service for both\n"
            "debug2: call start for both\n"
            "debug2: call service for both\n"
            "debug2: function main_both not found\n"
            "debug2: call service for nfs\n"
            "debug2: function stop_nfs not found\n");
}

}  // namespace
