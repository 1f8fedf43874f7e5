// The shaping library: the queueing disciplines, classes and tc filters of
// the devices that are shaped, written as lines of one `tc -batch` run.
//
// The WAN device shapes what leaves towards the WAN. What arrives from the
// WAN is redirected at the WAN device's ingress into "imq0" (an ifb device),
// and in LAN mode what arrives on the LAN side into "imq1", where it is
// shaped on the way back in. Filters pick a class by the QOS field of the
// packet mark (marks.h); a redirect restores the connection's mark first
// when the kernel has the tc connmark action, else the redirected traffic
// is shaped in the default class.
#pragma once

#include <string>
#include <vector>

#include "qos/settings.h"

namespace nrv::qos {

// Lines of one batch, and the leaf classes made so far (the same on every
// shaped device).
struct Tc {
  [[gnu::format(printf, 2, 3)]] void add(const char* fmt, ...);
  std::string text;
  std::vector<int> leaves;
};

// Where and how to shape, from init_qos's arguments.
struct Tree {
  std::string kind = "htb";  // "htb" or "hfsc"
  int up = 0, down = 0;      // link rates, kbit/s
  std::string wan;           // the WAN device, "" when none
  std::string imq0 = "imq0";
  std::string imq1;          // "" unless LAN-side traffic is shaped too
  int mtu = 1500;
  std::string leaf = "pfifo limit 128";  // the leaf discipline with its options
};

// A shaped device and the rate a client's entry gives it.
struct Shaped {
  std::string dev;
  int rate;                         // the link rate there
  int Rates::*client_rate;          // the client's rate there
};
std::vector<Shaped> shaped_devices(const Tree& t);

// The root discipline and the fixed classes with their leaves on every
// shaped device.
void init_qos(Tc& tc, const Tree& t);
// What init_qos and the redirects made: the root disciplines of the shaped
// devices and the ingress disciplines of `ingress`. For a batch whose
// failures do not matter (nothing there yet).
void deinit_qos(Tc& tc, const std::string& wan, const std::string& imq0, const std::string& imq1,
                const std::vector<std::string>& ingress);
// On every shaped device, the one filter from the marks to the leaf classes
// made so far (marks.h).
void add_mark_filters(Tc& tc, const Tree& t);
// Small TCP acknowledgements on the WAN device go to the maximum level.
void init_ackprio(Tc& tc, const std::string& wan);
// A client's class `base` with its four sub-classes and their leaves on
// every shaped device.
void add_client_classes(Tc& tc, const Tree& t, int base, const Rates& r);
// Everything arriving on `dev` is queued through `ifb` first.
void add_ingress_redirect(Tc& tc, const std::string& dev, const std::string& ifb, bool connmark);

}  // namespace nrv::qos
