// Bridges: create and delete them, attach and detach ports, and the STP
// settings of the bridge (IFLA_INFO_DATA IFLA_BR_*) and of its ports
// (AF_BRIDGE IFLA_PROTINFO IFLA_BRPORT_*).
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <climits>

#include "platform/net/net.h"
#include "platform/net/net_internal.h"

using namespace nrv::net;

namespace {

std::string str(std::string_view s) { return std::string(s); }

// The bridge named `bridge`; EINVAL when it exists but is not a bridge.
int find_bridge(const char* op, std::string_view bridge, Link& out) {
  if (!valid_ifname(bridge)) return fail(op, bridge, EINVAL);
  if (find_link(bridge, out) < 0) return fail(op, bridge, errno);
  if (out.kind != "bridge") return fail(op, bridge, EINVAL);
  return 0;
}

// `port` and its bridge, which must be the one named `bridge`.
int find_port(const char* op, std::string_view bridge, std::string_view port, Link& out) {
  Link br;
  if (find_bridge(op, bridge, br) < 0) return -1;
  if (!valid_ifname(port)) return fail(op, port, EINVAL);
  if (find_link(port, out) < 0) return fail(op, port, errno);
  if (out.master != br.index) return fail(op, port, ENOTCONN);
  return 0;
}

// An attribute of 1, 2 or 4 bytes, as the kernel expects for `type`.
void put_sized(Request& req, int type, uint32_t value, int size) {
  if (size == 1) req.put_u8(type, static_cast<uint8_t>(value));
  if (size == 2) req.put_u16(type, static_cast<uint16_t>(value));
  if (size == 4) req.put_u32(type, value);
}

int set_master(int port_index, int master_index) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = port_index;
  Request req(RTM_NEWLINK, NLM_F_ACK, &ifi, sizeof ifi);
  req.put_u32(IFLA_MASTER, static_cast<uint32_t>(master_index));
  return req.send();
}

// One IFLA_BR_* attribute of an existing bridge; `size` is 1, 2 or 4 bytes.
int set_bridge_attr(const char* op, std::string_view bridge, int attr, uint32_t value, int size,
                    const std::string& command) {
  if (!valid_ifname(bridge)) return fail(op, bridge, EINVAL);
  if (record("ip link set dev " + str(bridge) + " type bridge " + command)) return 0;
  Link br;
  if (find_bridge(op, bridge, br) < 0) return -1;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = br.index;
  Request req(RTM_NEWLINK, NLM_F_ACK, &ifi, sizeof ifi);
  nlattr* info = req.begin(IFLA_LINKINFO);
  req.put_string(IFLA_INFO_KIND, "bridge");
  nlattr* data = req.begin(IFLA_INFO_DATA);
  put_sized(req, attr, value, size);
  req.end(data);
  req.end(info);
  if (req.send() < 0) return fail(op, bridge, errno);
  return 0;
}

// One IFLA_BRPORT_* attribute of a port, through the bridge it belongs to.
int set_port_attr(const char* op, std::string_view bridge, std::string_view port, int attr, uint32_t value,
                  int size, const std::string& command) {
  if (!valid_ifname(bridge)) return fail(op, bridge, EINVAL);
  if (!valid_ifname(port)) return fail(op, port, EINVAL);
  if (record("bridge link set dev " + str(port) + " " + command)) return 0;
  Link p;
  if (find_port(op, bridge, port, p) < 0) return -1;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_BRIDGE;
  ifi.ifi_index = p.index;
  Request req(RTM_SETLINK, NLM_F_ACK, &ifi, sizeof ifi);
  // The kernel reads a protinfo without NLA_F_NESTED as a bare port state.
  nlattr* info = req.begin(IFLA_PROTINFO | NLA_F_NESTED);
  put_sized(req, attr, value, size);
  req.end(info);
  if (req.send() < 0) return fail(op, port, errno);
  return 0;
}

// Bridge timers go to the kernel as clock_t (USER_HZ: centiseconds); the
// largest number of seconds that still fits.
constexpr int kMaxTimerSeconds = INT_MAX / 100;

}  // namespace

int br_add_bridge(std::string_view bridge) {
  if (!valid_ifname(bridge)) return fail("br_add_bridge", bridge, EINVAL);
  if (record("ip link add " + str(bridge) + " type bridge")) return 0;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  Request req(RTM_NEWLINK, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof ifi);
  req.put_string(IFLA_IFNAME, str(bridge));
  nlattr* info = req.begin(IFLA_LINKINFO);
  req.put_string(IFLA_INFO_KIND, "bridge");
  req.end(info);
  if (req.send() < 0) return fail("br_add_bridge", bridge, errno);
  return 0;
}

int br_del_bridge(std::string_view bridge) {
  if (!valid_ifname(bridge)) return fail("br_del_bridge", bridge, EINVAL);
  if (record("ip link del " + str(bridge))) return 0;
  Link br;
  if (find_bridge("br_del_bridge", bridge, br) < 0) return -1;
  return delete_link("br_del_bridge", br);
}

int br_add_interface(std::string_view bridge, std::string_view ifname) {
  if (!valid_ifname(bridge)) return fail("br_add_interface", bridge, EINVAL);
  if (!valid_ifname(ifname)) return fail("br_add_interface", ifname, EINVAL);
  if (record("ip link set dev " + str(ifname) + " master " + str(bridge))) return 0;
  Link br, port;
  if (find_bridge("br_add_interface", bridge, br) < 0) return -1;
  if (find_link(ifname, port) < 0) return fail("br_add_interface", ifname, errno);
  if (port.master == br.index) return 0;
  if (set_master(port.index, br.index) < 0) return fail("br_add_interface", ifname, errno);
  return 0;
}

int br_del_interface(std::string_view bridge, std::string_view ifname) {
  if (!valid_ifname(bridge)) return fail("br_del_interface", bridge, EINVAL);
  if (!valid_ifname(ifname)) return fail("br_del_interface", ifname, EINVAL);
  if (record("ip link set dev " + str(ifname) + " nomaster")) return 0;
  Link port;
  if (find_port("br_del_interface", bridge, ifname, port) < 0) return -1;
  if (set_master(port.index, 0) < 0) return fail("br_del_interface", ifname, errno);
  return 0;
}

int br_set_stp_state(std::string_view bridge, int on) {
  int v = on ? 1 : 0;
  return set_bridge_attr("br_set_stp_state", bridge, IFLA_BR_STP_STATE, v, 4, "stp_state " + std::to_string(v));
}

int br_set_bridge_forward_delay(std::string_view bridge, int seconds) {
  if (seconds < 0 || seconds > kMaxTimerSeconds) return fail("br_set_bridge_forward_delay", bridge, EINVAL);
  uint32_t cs = static_cast<uint32_t>(seconds) * 100;
  return set_bridge_attr("br_set_bridge_forward_delay", bridge, IFLA_BR_FORWARD_DELAY, cs, 4,
                         "forward_delay " + std::to_string(cs));
}

int br_set_bridge_max_age(std::string_view bridge, int seconds) {
  if (seconds < 0 || seconds > kMaxTimerSeconds) return fail("br_set_bridge_max_age", bridge, EINVAL);
  uint32_t cs = static_cast<uint32_t>(seconds) * 100;
  return set_bridge_attr("br_set_bridge_max_age", bridge, IFLA_BR_MAX_AGE, cs, 4, "max_age " + std::to_string(cs));
}

int br_set_bridge_prio(std::string_view bridge, int prio) {
  if (prio < 0 || prio > 0xffff) return fail("br_set_bridge_prio", bridge, EINVAL);
  return set_bridge_attr("br_set_bridge_prio", bridge, IFLA_BR_PRIORITY, static_cast<uint32_t>(prio), 2,
                         "priority " + std::to_string(prio));
}

int br_set_port_prio(std::string_view bridge, std::string_view port, int prio) {
  if (prio < 0 || prio > 0xffff) return fail("br_set_port_prio", port, EINVAL);
  return set_port_attr("br_set_port_prio", bridge, port, IFLA_BRPORT_PRIORITY, static_cast<uint32_t>(prio), 2,
                       "priority " + std::to_string(prio));
}

int br_set_path_cost(std::string_view bridge, std::string_view port, int cost) {
  if (cost < 0) return fail("br_set_path_cost", port, EINVAL);
  return set_port_attr("br_set_path_cost", bridge, port, IFLA_BRPORT_COST, static_cast<uint32_t>(cost), 4,
                       "cost " + std::to_string(cost));
}

int br_set_port_hairpin(std::string_view bridge, std::string_view port, int on) {
  return set_port_attr("br_set_port_hairpin", bridge, port, IFLA_BRPORT_MODE, on ? 1 : 0, 1,
                       on ? "hairpin on" : "hairpin off");
}

// The kernel bridge has no switch that takes a single port out of STP. The
// nearest is root port protection (root_block): the port ignores superior
// BPDUs, so whatever sits behind it can never take over the tree, while the
// port still forwards and sends its own BPDUs. A port "without STP" is
// therefore a root-blocked port; BPDU guard would instead shut the port down
// when a BPDU arrives, which is too harsh for a LAN port.
int br_set_port_stp(std::string_view bridge, std::string_view port, int on) {
  return set_port_attr("br_set_port_stp", bridge, port, IFLA_BRPORT_PROTECT, on ? 0 : 1, 1,
                       on ? "root_block off" : "root_block on");
}
