// THE list of keys that need no default: keys the program, a daemon it runs
// or the boot loader writes while the router runs (unset means "not yet"),
// and keys named after an interface or a number, one per instance, made
// together with the instance (unset means the reader's own default for it).
// Every other key the program reads has its default in data/defaults.txt.
#include "store/default_audit.h"

namespace nrv::store {
namespace {

// Patterns: "#" is a number, "*" any text, "<if>" an interface name ("lo",
// or a name holding a digit: "br0", "eth1", "wlan0.1").
// clang-format off
constexpr RuntimeKey kRuntimeKeys[] = {
    // Written while the router runs.
    {"action_service",       "the web interface, while it applies a change (boot clears it)"},
    {"sshd_keyready",        "the web interface, once it made the client key (boot clears it)"},
    {"dnsmasq_lease_*",      "the DHCP server's lease script, one per leased address"},
    {"forward_port#",        "the UPnP daemon, one per mapping (boot clears them)"},
    {"lan_hwaddr",           "the LAN bring-up: the bridge's MAC"},
    {"wan_hwaddr",           "the WAN bring-up: the uplink's MAC"},
    {"wl#_hwaddr",           "the radio set-up: the radio's MAC (boot clears wl0's)"},
    {"sta_ifname",           "the LAN bring-up: the client-bridge interface"},
    {"jffs_mounted",         "the flash file system's start, once /jffs is mounted"},
    {"vdsl_state",           "the switch set-up and the VDSL uplink (boot clears it)"},
    {"fromvdsl",             "the VDSL uplink's restart (boot clears it)"},
    {"pppd_pppifname",       "the PPP link's ip-up hook: the PPP interface"},
    {"pptp_get_ip",          "the PPTP uplink: the tunnel's address"},
    {"l2tp_get_ip",          "the L2TP uplink: the tunnel's address"},
    {"ipv6_get_*",           "the DHCPv6 client (boot clears them)"},
    {"3gdata",               "the mobile-broadband modem detection"},
    {"wan_3g_*",             "the mobile-broadband modem tools (boot clears them)"},
    {"hb_server_name",       "the heartbeat login: the server it logs in to"},
    {"usb_reason",           "the storage hotplug handler, for the rc_usb script"},
    {"usb_dev",              "the storage hotplug handler, for the rc_usb script"},
    {"usb_detected",         "driver detection: the digest of the USB bus"},
    {"pci_detected",         "driver detection: the digest of the PCI bus"},
    {"nvram_db_converted",   "the settings start: the digest of the converted old store"},
    {"qos_done",             "the shaping start: the shaping is in place"},
    {"use_crypto",           "the first boot stage: the board has a crypto engine"},
    {"overclocking",         "restore_defaults, from the boot loader's clkfreq; then the owner"},
    {"os_version",           "restore_defaults: the firmware's version, at every boot"},
    {"os_date",              "restore_defaults: the firmware's build date, at every boot"},
    {"flash_active",         "the firmware upgrade, while it writes the flash (boot clears it)"},
    {"ses_session",          "the secure-setup button's handler, while a session runs (boot clears it)"},
    {"product_name",         "the factory's inspection image (\"INSPECTION\" asks for a reset)"},
    // Factory data the boot loader keeps in the store.
    {"clkfreq",              "the boot loader: the CPU clock"},
    {"et#macaddr",           "the boot loader: the Ethernet MACs of the board"},
    {"et#macaddr_safe",      "the boot loader: the Ethernet MACs of the board"},
    {"npe_eth#_esa",         "the boot loader: the MACs of the on-chip Ethernet ports"},
    // One per instance.
    {"<if>_ipaddr",          "per interface: its address, from the web interface"},
    {"<if>_netmask",         "per interface: its netmask, from the web interface"},
    {"<if>_bridged",         "per interface: bridged (1) or a segment of its own (0)"},
    {"<if>_nat",             "per interface: NAT for its own segment (unset: on)"},
    {"<if>_bloop",           "per interface: loopback NAT (unset: \"block_loopback\")"},
    {"<if>_isolation",       "per interface: a guest segment"},
    {"<if>_dns_redirect",    "per interface: DNS queries forced to the router"},
    {"<if>_dns_ipaddr",      "per interface: the DNS server they are forced to"},
    {"<if>_tor",             "per interface: traffic sent through tor"},
    {"<if>_multicast",       "per interface: multicast streams forwarded to its segment"},
    {"<if>_mtu",             "per interface: its MTU (unset: the driver's)"},
    {"<if>_txq",             "per interface: its queue length (unset: the driver's)"},
    {"<if>_mode",            "per interface: its wireless mode (unset: not a radio)"},
    {"<if>_hwaddr",          "per interface: its MAC (unset: the driver's)"},
    {"<if>macaddr",          "per switch VLAN device: its MAC, from the boot loader"},
    {"port#vlans",           "per switch port: its VLANs, from the VLAN page"},
    {"vlan#ports",           "per switch VLAN: its ports, from the board or the VLAN page"},
    {"vlan#hwname",          "per switch VLAN: its device, from the board or the VLAN page"},
    {"wlan#_wds#_*",         "per WDS link of a radio (1-10): its interface, address and routing cost"},
    {"<if>_mesh_*",          "per mesh interface: its 802.11s parameters (unset: the parameter's default)"},
    {"wlan#.#_*",            "per virtual radio interface: made with its settings on the wireless page"},
    {"filter_rule#",         "per access restriction (1-20), from the restrictions page"},
    {"filter_tod#",          "per access restriction (1-20), from the restrictions page: its schedule"},
    {"filter_ip_grp#",       "per access restriction (1-20), from the restrictions page"},
    {"filter_mac_grp#",      "per access restriction (1-20), from the restrictions page"},
    {"filter_dport_grp#",    "per access restriction (1-20), from the restrictions page"},
    {"filter_port_grp#",     "per access restriction (1-20), from the restrictions page"},
    {"filter_p2p_grp#",      "per access restriction (1-20), from the restrictions page"},
    {"tod#_enabled",         "filtersync, while a scheduled restriction is inside its window (boot clears them)"},
    {"filter_web_host#",     "per access restriction (1-20), from the restrictions page"},
    {"filter_web_url#",      "per access restriction (1-20), from the restrictions page"},
    {"ddns_username_#",      "per dynamic DNS provider (2-65): its account, from the DDNS page"},
    {"ddns_passwd_#",        "per dynamic DNS provider (2-65): its account, from the DDNS page"},
    {"ddns_hostname_#",      "per dynamic DNS provider (2-65): its host names, from the DDNS page"},
    {"ddns_wildcard_#",      "per dynamic DNS provider (2-65): wildcard names, from the DDNS page"},
    {"wan_roaming_#",        "per SIM (2 and up, by \"wan_select\"): from the mobile broadband page"},
    {"wan_conmode_#",        "per SIM (2 and up, by \"wan_select\"): from the mobile broadband page"},
    {"wan_pin_#",            "per SIM (2 and up, by \"wan_select\"): from the mobile broadband page"},
    {"wan_apn_#",            "per SIM (2 and up, by \"wan_select\"): from the mobile broadband page"},
    {"wan_dial_#",           "per SIM (2 and up, by \"wan_select\"): from the mobile broadband page"},
    {"ppp_username_#",       "per SIM (2 and up, by \"wan_select\"): from the mobile broadband page"},
    {"ppp_passwd_#",         "per SIM (2 and up, by \"wan_select\"): from the mobile broadband page"},
    {"net.*",                "per kernel parameter: the owner's value (unset: the reader's or the kernel's)"},
    {"vm.*",                 "per kernel parameter: the owner's value (unset: the reader's or the kernel's)"},
    {"kernel.*",             "per kernel parameter: the owner's value (unset: the reader's or the kernel's)"},
    {"fs.*",                 "per kernel parameter: the owner's value (unset: the reader's or the kernel's)"},
};
// clang-format on

bool digit(char c) { return c >= '0' && c <= '9'; }
// No underscore is accepted, and the patterns depend on that: in "<if>_mtu" the name has to stop
// at the first underscore, so "wlan0_mtu" can split only into "wlan0" and "_mtu". If '_' were
// allowed here, "<if>" could swallow parts of a longer key and match keys the table does not mean.
bool ifname_char(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'; }

// An interface name as keys carry it: "lo", or a name that starts with a
// letter and holds a digit.
bool interface_name(std::string_view s) {
  // "lo" holds no digit, so the general rule below would refuse it.
  if (s == "lo") return true;
  // The empty test has to stand before the reads of s[0]. Linux interface names have at most 15
  // characters, as the 16 of IFNAMSIZ include the final NUL.
  if (s.empty() || s.size() > 15 || digit(s[0]) || s[0] == '.' || s[0] == '-') return false;
  bool has_digit = false;
  for (char c : s) {
    // One foreign character rejects the whole candidate, so a name never runs across an underscore
    // into the rest of a key.
    if (!ifname_char(c)) return false;
    has_digit |= digit(c);
  }
  // The digit keeps ordinary settings from passing as per-interface ones: "wan_mtu" is not taken
  // by "<if>_mtu", because "wan" has none, while "eth1_mtu" is. Without this test nearly any word
  // before "_ipaddr" or "_mode" would count as an interface.
  return has_digit;
}

// Matches by backtracking: each call settles the first element of the pattern and leaves the
// remainder to a recursive call. Every recursion shortens the pattern by at least one character,
// so its depth is bounded by the pattern's length, whatever the key.
bool matches(std::string_view p, std::string_view s) {
  // The pattern's end counts only when the key is used up too, so a match covers the whole key:
  // "usb_dev" does not take "usb_device".
  if (p.empty()) return s.empty();
  // This stands before the literal comparison at the end, which would otherwise look for a '<' in
  // the key.
  if (p.starts_with("<if>")) {
    // Where the name ends is not known beforehand, so each length is tried, shortest first. For
    // "vlan10macaddr" against "<if>macaddr", "vlan" has no digit, "vlan1" is a name but leaves
    // "0macaddr", and "vlan10" leaves "macaddr", which matches. An empty remainder skips the loop
    // and fails.
    for (size_t n = 1; n <= s.size(); ++n)
      if (interface_name(s.substr(0, n)) && matches(p.substr(4), s.substr(n))) return true;
    return false;
  }
  // Both wildcards need at least one character, as n starts at 1: "filter_rule" without a number
  // does not match "filter_rule#", nor does "net." match "net.*".
  if (p[0] == '#' || p[0] == '*') {
    for (size_t n = 1; n <= s.size(); ++n) {
      // Testing the newest character is enough, since the earlier ones passed in earlier rounds.
      // The first character that is no digit ends a '#', while a '*' goes on to the end of the
      // key.
      if (p[0] == '#' && !digit(s[n - 1])) break;
      // For "wlan0.1_ssid" against "wlan#.#_*", the first '#' takes "0", the '.' matches itself,
      // the second '#' takes "1", and the '*' grows from "s" to "ssid" before the empty pattern
      // meets an empty remainder.
      if (matches(p.substr(1), s.substr(n))) return true;
    }
    return false;
  }
  // Anything else stands for itself, the '.' of "net.*" included. The empty test guards s[0] when
  // the key runs out before the pattern; p is known to be non-empty from the first line.
  return !s.empty() && p[0] == s[0] && matches(p.substr(1), s.substr(1));
}

}  // namespace

// The span refers to the constant table itself, so it stays valid for the life of the process and
// nothing is copied.
std::span<const RuntimeKey> runtime_keys() { return kRuntimeKeys; }

// Scans the table from the top and stops at the first match. Patterns may overlap without harm,
// since only yes or no is returned: "et0macaddr" fits both "et#macaddr" and "<if>macaddr".
bool is_runtime_key(std::string_view key) {
  for (const RuntimeKey& k : kRuntimeKeys)
    if (matches(k.pattern, key)) return true;
  // The empty key ends here too, as every pattern in the table asks for at least one character.
  return false;
}

}  // namespace nrv::store
