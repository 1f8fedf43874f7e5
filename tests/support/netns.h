// Kernel-tier test support: run a piece of a test inside a throwaway network
// namespace, check results there, and read kernel state back as JSON from
// iproute2.
//
//   TEST_F(MyKernelTest, Thing) {
//     EXPECT_IN_NETNS([] {
//       nrv::test::sh("ip link add name p0 type veth peer name p1");
//       NS_CHECK_EQ(do_something("p0"), 0);
//       NS_CHECK_EQ(nrv::test::ip_json({"ip", "-j", "link", "show", "dev", "p0"})[0]["mtu"].str(), "1400");
//     });
//   }
//
// The body runs in a forked child that has its own network namespace (only
// "lo", brought up) and its own mount namespace with a fresh /sys, so both
// netlink and sysfs readers (`ip`, `bridge`) see the new namespace. Nothing
// the body does reaches the host's network. gtest assertions do not cross the
// fork: inside the body use NS_CHECK / NS_CHECK_EQ, which collect messages
// that run_in_netns() returns. Callers should skip (GTEST_SKIP) unless
// can_use_netns() holds.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

struct json_object;

namespace nrv::test {

// Runs `body` in a child process in fresh network and mount namespaces and
// waits for it. Returns "" when the body finished and every check held,
// otherwise the failure messages, one a line (also when the body threw or the
// child died).
std::string run_in_netns(const std::function<void()>& body);

// Records a failed check inside a run_in_netns() body.
void ns_fail(const char* file, int line, const std::string& message);

// Runs a shell line (fixed text from the test) and records a failure when it
// exits non-zero; returns its standard output.
std::string sh(const std::string& command);

// A read-only view of parsed JSON. Missing keys or indexes give an empty
// view whose str() is "" and size() 0, so paths can be chained freely.
class Json {
 public:
  static Json parse(const std::string& text);
  Json operator[](std::string_view key) const;
  Json operator[](size_t index) const;
  size_t size() const;  // array length, 0 otherwise
  bool missing() const { return node_ == nullptr; }
  // The value as text: strings as they are, numbers and booleans as JSON.
  std::string str() const;

 private:
  std::shared_ptr<json_object> root_;
  json_object* node_ = nullptr;
};

// Runs an iproute2 command with -j in its arguments and parses its output;
// records a failure when it does not exit 0.
Json ip_json(const std::vector<std::string>& argv);

}  // namespace nrv::test

// EXPECT that a run_in_netns() body passes, printing only its failures.
#define EXPECT_IN_NETNS(...)                                              \
  do {                                                                    \
    const std::string ns_out_ = ::nrv::test::run_in_netns(__VA_ARGS__);   \
    EXPECT_TRUE(ns_out_.empty()) << ns_out_;                              \
  } while (0)

#define NS_CHECK(cond) \
  ((cond) ? (void)0 : ::nrv::test::ns_fail(__FILE__, __LINE__, "check failed: " #cond))

#define NS_CHECK_EQ(a, b)                                                            \
  do {                                                                               \
    const auto& ns_a_ = (a);                                                         \
    const auto& ns_b_ = (b);                                                         \
    if (!(ns_a_ == ns_b_)) {                                                         \
      std::ostringstream ns_os_;                                                     \
      ns_os_ << #a " == " #b ": got [" << ns_a_ << "] and [" << ns_b_ << "]";        \
      ::nrv::test::ns_fail(__FILE__, __LINE__, ns_os_.str());                        \
    }                                                                                \
  } while (0)
