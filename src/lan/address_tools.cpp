// Every routine gets the row name in argv[0] and its words after it; output
// is printed only from what was parsed and computed.
#include "lan/address_tools.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lan/bridge_ports.h"
#include "platform/net/ifaddr.h"
#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "router/nfmark.h"
#include "router/wan.h"
#include "text/validate.h"

namespace {

constexpr const char* kIpfmtUsage =
    "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n\nprint options:\n"
    "        b  : broadcast\n        n  : network\n        c  : cidr\n        N  : netmask\n\n";

int error(const char* text) {
  std::fputs(text, stderr);
  return 1;
}

// A routine without arguments that prints one value, no newline.
int print_query(int argc, char** argv, std::string (*query)()) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 1;
  }
  // fputs and not printf with the value as format: a percent sign in it is printed as it stands.
  std::fputs(query().c_str(), stdout);
  return 0;
}

}  // namespace

// Both forms of the command line end in the same address and prefix pair, from which the option
// picks what to print. Too few words print the usage on stdout and return 0, while an unknown
// option prints it on stderr and returns 1.
int ipfmt_main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("%s\n", kIpfmtUsage);
    return 0;
  }
  nrv::Cidr c;
  if (argc == 3) {
    // With a single word the slash is required; a bare address is refused rather than given an
    // assumed prefix.
    auto parsed = std::strchr(argv[2], '/') ? nrv::parse_cidr(argv[2]) : std::nullopt;
    if (!parsed) return error("invalid cidr string\n");
    c = *parsed;
  } else {
    auto addr = nrv::parse_ipv4(argv[2]);
    if (!addr) return error("invalid address\n");
    auto prefix = nrv::parse_netmask(argv[3]);
    if (!prefix) return error("invalid netmask\n");
    c = {*addr, *prefix};
  }
  std::string out;
  // Only the first character counts, and case matters: n is the network, N the netmask. An empty
  // word gives a zero character and falls to the default case.
  char option = argv[1][0];
  switch (option) {
    case 'b': out = nrv::ipv4_text(nrv::broadcast_of(c.addr, c.prefix)); break;
    case 'n': out = nrv::ipv4_text(nrv::network_of(c.addr, c.prefix)); break;
    case 'N': out = nrv::ipv4_text(nrv::prefix_to_mask(c.prefix)); break;
    case 'c': out = nrv::cidr_text(c); break;
    default:
      std::fprintf(stderr, "invalid option\n%s", kIpfmtUsage);
      return 1;
  }
  std::printf("%s\n", out.c_str());
  return 0;
}

int getmask_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "%s <netmask>\n", argv[0]);
    return 1;
  }
  auto prefix = nrv::parse_netmask(argv[1]);
  if (!prefix) return error("invalid netmask\n");
  std::printf("%d", *prefix);
  return 0;
}

int getipmask_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "%s <ifname>\n", argv[0]);
    return 1;
  }
  std::string s = get_ipfrominterface(argv[1]);
  // No address found is told by the status alone, with no message.
  if (s.empty()) return 1;
  std::fputs(s.c_str(), stdout);
  return 0;
}

int get_wanface_main(int argc, char** argv) { return print_query(argc, argv, safe_get_wan_face); }
// The stored address printed back from its parsed form; a value that is no
// address (a "$(reboot)", a line break) prints nothing.
int get_wanip_main(int argc, char** argv) {
  // An address that does not parse still returns 0, so a caller must test the output and not the
  // status.
  return print_query(argc, argv, [] {
    auto a = nrv::parse_ipv4(get_wan_ipaddr());
    return a ? nrv::ipv4_text(*a) : std::string();
  });
}

int get_nfmark_main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(
        "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n\teg: get_nfmark QOS 10\n",
        stderr);
    return 1;
  }
  // The upper bound is the largest 32-bit value, so the cast below loses nothing.
  auto n = nrv::parse_number(argv[2], 0, 0xffffffffLL);
  // A bad number leaves the mark empty, just as an empty answer from get_NFServiceMark does, and
  // one test covers both.
  std::string mark = n ? get_NFServiceMark(argv[1], static_cast<uint32_t>(*n)) : "";
  if (mark.empty()) return error("invalid service or mark\n");
  std::printf("%s\n", mark.c_str());
  return 0;
}

int getbridge_main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("syntax: getbridge [ifname]\n", stderr);
    return -1;
  }
  if (!nrv::valid_ifname(argv[1])) return error("invalid interface name\n");
  auto br = getBridge(argv[1]);
  // An interface without a bridge returns 1 and prints nothing.
  if (!br) return 1;
  std::printf("%s\n", br->c_str());
  return 0;
}

int setportprio_main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("syntax: setportprio [bridge] [ifname]\n", stderr);
    return -1;
  }
  if (!nrv::valid_ifname(argv[1]) || !nrv::valid_ifname(argv[2])) return error("invalid interface name\n");
  // The order turns round here: the command line names the bridge first, the call takes the
  // interface first and the bridge last.
  nrv::lan::apply_port_settings(argv[2], argv[2], std::string_view(argv[1]));
  return 0;
}

int gpio_main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
    return 1;
  }
  auto pin = nrv::parse_number(argv[2], 0, 65535);
  if (!pin) return error("invalid pin\n");
  int gpio = static_cast<int>(*pin);
  std::string cmd = argv[1];
  if (cmd == "enable" || cmd == "disable") {
    if (set_gpio(gpio, cmd == "enable" ? 1 : 0) < 0) return error("cannot set the pin\n");
  } else if (cmd == "init") {
    get_gpio(gpio);
  } else if (cmd == "poll") {
    // -2 marks that no reading has succeeded yet; it differs from any valid level, so the first
    // good reading is printed.
    int last = -2;
    for (;;) {
      int v = get_gpio(gpio);
      // A failed read ends the command only before the first good one. Later failures are passed
      // over and the last level is kept.
      if (v < 0 && last == -2) return error("cannot read the pin\n");
      if (v >= 0 && v != last) {
        std::printf("%02X\n", v);
        // The loop has no normal end, and output to a pipe would otherwise sit in the buffer
        // instead of reaching the reader at each change.
        std::fflush(stdout);
        last = v;
      }
      usleep(100 * 1000);  // a human-scale poll, not a busy loop
    }
  }
  return 0;
}
