// `service`, `startservice`, `startservice_f`, `stopservice`,
// `startservices`, `stopservices`: every one runs rows of the service table.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/airbag.h"
#include "platform/sys/exec.h"
#include "platform/sys/root.h"
#include "service/dispatcher.h"
#include "service/service_table.h"
#include "store/nvram.h"
#include "tools/commands.h"

namespace nrv {
namespace {

// Services started by `startservices` after the LAN is up, stopped in reverse
// order by `stopservices`. Names without a row are passed over.
constexpr const char* kBootServices[] = {
    "cron", "sshd", "telnetd", "snmp", "upnp", "dnsmasq", "openvpnserversys",
};

// Status of a command that cannot read the settings store: it must not act
// on settings that would all read as unset.
constexpr int kStoreUnreadable = 3;

int start_up(int argc, char** argv) {
  airbag_init(argc, argv);
  nvram_exit_when_unreadable(kStoreUnreadable);
  return check_environment() ? 0 : 2;
}

int run(const std::string& name, const char* method, bool force) {
  std::vector<std::string> words{"service", name, method};
  if (force) words.push_back("-f");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return dispatch(service_table(), static_cast<int>(words.size()), argv.data());
}

constexpr int kUsage = 2;

// The usage of a command around the table: on stdout for --help (0), on
// stderr for a usage error (2).
int usage(const char* prog, const char* args, bool asked = false) {
  std::fprintf(asked ? stdout : stderr, "usage: %s %s\n", prog, args);
  return asked ? 0 : kUsage;
}

// `--help` or `--version` as the only argument: answered before anything
// else (the store may be unreadable). -1 when neither was asked.
int help_or_version(int argc, char** argv, const char* prog, const char* args) {
  if (argc != 2) return -1;
  std::string_view a = argv[1];
  if (a == "--version") return print_version(prog);
  if (a == "--help") return usage(prog, args, true);
  return -1;
}

// `<name>` or `<name> -f`; false for anything else.
bool name_and_force(int argc, char** argv, bool force_allowed) {
  if (argc == 2) return argv[1][0] != '\0';
  return argc == 3 && force_allowed && std::string_view(argv[2]) == "-f" && argv[1][0] != '\0';
}

}  // namespace

int service_main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") return print_version("service");
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    print_usage(service_table(), argv[0], stdout);
    return 0;
  }
  if (int rc = start_up(argc, argv)) return rc;
  return dispatch(service_table(), argc, argv);
}

int startservice_main(int argc, char** argv) {
  if (int rc = help_or_version(argc, argv, "startservice", "<name> [-f]"); rc >= 0) return rc;
  if (!name_and_force(argc, argv, true)) return usage("startservice", "<name> [-f]");
  if (int rc = start_up(argc, argv)) return rc;
  return run(argv[1], "start", argc > 2);
}

int startservice_f_main(int argc, char** argv) {
  if (int rc = help_or_version(argc, argv, "startservice_f", "<name>"); rc >= 0) return rc;
  if (!name_and_force(argc, argv, false)) return usage("startservice_f", "<name>");
  if (int rc = start_up(argc, argv)) return rc;
  // The start runs in a detached child; the caller goes on at once.
  auto body = [](void* name) { return run(static_cast<const char*>(name), "start", true); };
  if (start_detached(body, argv[1]) == 0) return 0;
  return run(argv[1], "start", true);
}

int stopservice_main(int argc, char** argv) {
  if (int rc = help_or_version(argc, argv, "stopservice", "<name> [-f]"); rc >= 0) return rc;
  if (!name_and_force(argc, argv, true)) return usage("stopservice", "<name> [-f]");
  if (int rc = start_up(argc, argv)) return rc;
  return run(argv[1], "stop", false);
}

int startservices_main(int argc, char** argv) {
  if (int rc = help_or_version(argc, argv, "startservices", ""); rc >= 0) return rc;
  if (argc != 1) return usage("startservices", "");
  if (int rc = start_up(argc, argv)) return rc;
  for (const char* name : kBootServices)
    if (find_service(service_table(), name)) run(name, "start", false);
  return 0;
}

int stopservices_main(int argc, char** argv) {
  if (int rc = help_or_version(argc, argv, "stopservices", ""); rc >= 0) return rc;
  if (argc != 1) return usage("stopservices", "");
  if (int rc = start_up(argc, argv)) return rc;
  for (size_t i = std::size(kBootServices); i-- > 0;)
    if (find_service(service_table(), kBootServices[i])) run(kBootServices[i], "stop", false);
  return 0;
}

int named_row_main(int argc, char** argv) {
  std::string_view self = argv[0];
  if (auto slash = self.rfind('/'); slash != std::string_view::npos) self.remove_prefix(slash + 1);
  if (int rc = help_or_version(argc, argv, std::string(self).c_str(), "[args...]"); rc >= 0) return rc;
  if (int rc = start_up(argc, argv)) return rc;
  // Same vector as `service <name> main args...`.
  std::vector<char*> words{argv[0], const_cast<char*>(self.data()), const_cast<char*>("main")};
  for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  return dispatch(service_table(), static_cast<int>(words.size() - 1), words.data());
}

// The hook dispatcher: "ip-up", "ip-down", "dhcpc", "dhcpc_tv" and the
// DHCPv6 client's state script "dhcp6c-state" are links to it; `rc <hook>
// [args]` names the hook in the first argument instead.
int rc_main(int argc, char** argv) {
  std::string_view self = argv[0];
  if (auto slash = self.rfind('/'); slash != std::string_view::npos) self.remove_prefix(slash + 1);
  const std::string prog(self);
  const char* rc_args = self == "rc" ? "ip-up|ip-down|dhcpc|dhcpc_tv|dhcp6c-state [args...]" : "[args...]";
  if (int rc = help_or_version(argc, argv, prog.c_str(), rc_args); rc >= 0) return rc;
  int first = 1;
  if (self == "rc") {
    if (argc < 2) return usage("rc", rc_args);
    self = argv[1];
    first = 2;
  }
  struct Hook {
    std::string_view link;
    const char* row;
  };
  static constexpr Hook hooks[] = {
      {"ip-up", "ipup"}, {"ip-down", "ipdown"}, {"dhcpc", "dhcpc"}, {"dhcpc_tv", "dhcpc_tv"}, {"dhcp6c-state", "dhcp6c_state"}};
  const char* row_name = nullptr;
  for (const Hook& h : hooks)
    if (h.link == self) row_name = h.row;
  if (!row_name) {
    std::fprintf(stderr, "rc: unknown hook %.*s\n", static_cast<int>(self.size()), self.data());
    return usage("rc", rc_args);
  }
  if (int rc = start_up(argc, argv)) return rc;
  // Same vector as `service <row> main args...`, environment unchanged.
  std::vector<char*> words{argv[0], const_cast<char*>(row_name), const_cast<char*>("main")};
  for (int i = first; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  return dispatch(service_table(), static_cast<int>(words.size() - 1), words.data());
}

}  // namespace nrv
