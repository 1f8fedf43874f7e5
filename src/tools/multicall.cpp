/*
 * Lets one program act as many commands: the base name it was started under is looked up in a
 * fixed table, and the matching function receives the arguments unchanged. A name without an entry
 * falls through to the service command. Several names share one function, which reads argv[0]
 * again to tell them apart.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/commands.h"

#ifndef NRV_VERSION
#define NRV_VERSION "unknown"
#endif

namespace nrv {

int print_version(const char* name) {
  std::printf("%s (Norvane service manager) %s\n", name, NRV_VERSION);
  // Flushing here lets a failed write show up as status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int multicall_main(int argc, char** argv) {
  std::string_view name = argc > 0 ? argv[0] : "service";
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  struct Command {
    std::string_view name;
    int (*run)(int, char**);
  };
  static constexpr Command commands[] = {
      {"nvram", nvram_main},
      {"rc", rc_main},
      {"ip-up", rc_main},
      {"ip-down", rc_main},
      {"dhcpc", rc_main},
      {"dhcpc_tv", rc_main},
      {"dhcp6c-state", rc_main},
      {"startservice", startservice_main},
      {"startservice_f", startservice_f_main},
      {"stopservice", stopservice_main},
      {"startservices", startservices_main},
      {"stopservices", stopservices_main},
      {"filter", named_row_main},
      {"filtersync", named_row_main},
      {"ddns_success", named_row_main},
      {"addpppoeconnected", named_row_main},
      {"delpppoeconnected", named_row_main},
      {"addpppoetime", named_row_main},
      {"hb_connect", named_row_main},
      {"hb_disconnect", named_row_main},
  };
  // Names must match whole, so "startservices" is not taken for "startservice".
  for (const Command& c : commands)
    if (c.name == name) return c.run(argc, argv);
  return service_main(argc, argv);
}

}  // namespace nrv
