// hotplug_net: spreads a new interface's queues over the processors and puts
// wireless station sub-interfaces (wlan0.sta1) into their parent's bridge.
#include "lan/hotplug_net.h"

#include <cstdlib>
#include <string>

#include "lan/bridge_ports.h"
#include "platform/net/net.h"
#include "platform/sys/cpus.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

void write_queue_setting(std::string_view file, std::string_view value, std::string_view ifname) {
  std::string path = "/sys/class/net/" + std::string(ifname) + "/" + std::string(file);
  if (!f_exists(path.c_str())) return;  // a queue the interface lacks
  writeproc(path.c_str(), std::string(value).c_str());
}

namespace {

// Gives each of the first eight receive and transmit queues one processor of its own, by queue
// number.
void spread_queues(const std::string& ifname) {
  int n = nrv::online_cpus();
  if (n <= 1) return;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case; 4 processors give 0xf.
  uint32_t mask = n >= 32 ? 0xffffffffu : (1u << n) - 1;
  // With 4 processors, queues 0 to 3 get masks 1, 2, 4 and 8, and queues 4 to 7 get 0, which
  // selects no processor.
  for (const char* dir : {"rx-%d/rps_cpus", "tx-%d/xps_cpus"})
    for (int k = 0; k < 8; ++k)
      write_queue_setting("queues/" + nrv::format(dir, k), nrv::format("%x", mask & (1u << k)), ifname);
  // Receive flow steering needs both the per-queue counts and the global table size; with either
  // at zero it stays off.
  for (int k = 0; k < 8; ++k) write_queue_setting(nrv::format("queues/rx-%d/rps_flow_cnt", k), "256", ifname);
  writeprocsysnet("core/rps_sock_flow_entries", "1024");
}

// "wlan0" for "wlan0.sta1"; empty when the name is no station sub-interface.
std::string station_parent(const std::string& ifname) {
  // The last dot counts: "wlan0.sta1" yields "wlan0", while "wlan0.100" is refused for lacking
  // "sta" after it.
  auto dot = ifname.rfind('.');
  if (!nrv::starts_with(ifname, "wlan") || dot == std::string::npos || ifname.compare(dot + 1, 3, "sta") != 0)
    return "";
  return ifname.substr(0, dot);
}

void station_subif(const std::string& ifname, const std::string& action) {
  std::string parent = station_parent(ifname);
  if (parent.empty()) return;
  bool bridged = nvram_nmatch("1", "%s_bridged", parent.c_str());
  if (action == "add") {
    // Brought up before the bridged test, so the station interface of an unbridged parent comes up
    // as well.
    ifconfig(ifname.c_str(), IFUP, nullptr, nullptr);
    if (!bridged) return;
    if (auto br = getBridge(parent)) br_add_interface(*br, ifname);
    // Matches entries by the parent's name but sets their fields on the sub-interface, after it
    // has joined the bridge.
    nrv::lan::apply_port_settings(parent, ifname, std::nullopt);
  } else if (action == "remove") {
    ifconfig(ifname.c_str(), 0, nullptr, nullptr);
    if (!bridged) return;
    if (auto br = getBridge(parent)) br_del_interface(*br, ifname);
  }
}

}  // namespace

int start_hotplug_net() {
  const char* iface = std::getenv("INTERFACE");
  const char* action = std::getenv("ACTION");
  if (!iface || !action) return 0;
  // The name becomes part of a /sys path and of interface calls, so it is checked before either.
  if (!nrv::valid_ifname(iface)) {
    nrv_loginfo("hotplug", "ignored event for invalid interface name");
    return 0;
  }
  std::string ifname = iface, act = action;
  if (act == "add") spread_queues(ifname);
  station_subif(ifname, act);
  return 0;
}
