// The real readers of the IPv6 and dynamic DNS files: radvd's check mode,
// wide-dhcpv6's client and server run for a moment (they have no check
// mode), inadyn's check mode.
#pragma once

#include <string>
#include <vector>

namespace nrv::test {

class TempRoot;

bool have_radvd();
bool have_wide_dhcpv6();
bool have_inadyn();

// "radvd --configtest -C": true when radvd reports "syntax ok"; its output in `out`.
bool radvd_accepts(const std::string& conf, const TempRoot& root, std::string* out = nullptr);
// "inadyn --check-config -f": true when it exits 0; its output in `out`.
bool inadyn_accepts(const std::string& conf, const TempRoot& root, std::string* out = nullptr);

// Debian's dhcp6c lacks the firmware build's "send raw-option": those lines
// are taken out before the stock client reads a file.
std::string without_raw_options(const std::string& conf);

// One file for a daemon of wide-dhcpv6 and the interfaces it names.
struct Dhcp6File {
  bool client;                      // dhcp6c (else dhcp6s)
  std::string conf;
  std::string ifname;               // the interface it is started on
};
// Runs each daemon on its file for half a second in one throwaway network
// namespace (with the uplink "eth0", a veth, and every other name of
// `bridges` as a bridge; duplicate address detection off, its DUID
// directory on a tmpfs) and returns, per file, "" when it read the file and
// was still running (the client had begun to ask for a prefix), else its log.
std::vector<std::string> dhcp6_runs(const std::vector<Dhcp6File>& files, const std::vector<std::string>& bridges,
                                    const TempRoot& root);

}  // namespace nrv::test
