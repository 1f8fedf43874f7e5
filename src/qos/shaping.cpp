/*
 * Composes the text of a tc batch; nothing is run here. Each function appends lines to Tc::text,
 * and they take effect in that order, so init_qos must come first: it makes the root 1: and class
 * 1:1 that the other classes and filters name as parent. init_qos and add_client_classes also
 * record leaf numbers in Tc::leaves. add_mark_filters builds its programs from that list, so it
 * belongs after the last class is added.
 */
#include "qos/shaping.h"

#include <algorithm>
#include <cstdarg>

#include "qos/marks.h"
#include "text/text.h"

namespace nrv::qos {
namespace {

// Shares of a client's rate for its sub-classes B+1 .. B+4, in percent.
constexpr int kClientShares[] = {50, 30, 15, 5};

// Widened to long long because rate times percent can overflow an int. The floor of 1 keeps small
// rates from becoming zero: 10 kbit at 5 percent gives 0, raised to 1.
int share(int rate, int percent) { return std::max(1, static_cast<int>(static_cast<long long>(rate) * percent / 100)); }

// One class with its leaf discipline.
void add_class(Tc& tc, const Tree& t, const std::string& dev, const std::string& parent, int n, int rate, int ceil,
               int prio) {
  std::string id = class_id(n);
  // Only htb lines carry prio; under hfsc the argument has no effect.
  if (t.kind == "hfsc")
    tc.add("class add dev %s parent %s classid %s hfsc sc rate %dkbit ul rate %dkbit", dev.c_str(), parent.c_str(),
           id.c_str(), rate, ceil);
  else
    tc.add("class add dev %s parent %s classid %s htb rate %dkbit ceil %dkbit prio %d quantum %d", dev.c_str(),
           parent.c_str(), id.c_str(), rate, ceil, prio, t.mtu + 14);
  // The leaf of class 1:n is n: (read as hexadecimal like the class id), so
  // a rebuild gives every leaf the same handle again.
  tc.add("qdisc add dev %s parent %s handle %d: %s", dev.c_str(), id.c_str(), n, t.leaf.c_str());
}

}  // namespace

void Tc::add(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  text += nrv::vformat(fmt, ap);
  va_end(ap);
  text += '\n';
}

// The pointer to member lets a caller pick the client's rate per device with r.*s.client_rate.
// imq1 shares the downlink's link rate but takes the client's lan rate.
std::vector<Shaped> shaped_devices(const Tree& t) {
  std::vector<Shaped> out;
  if (!t.wan.empty()) out.push_back({t.wan, t.up, &Rates::up});
  out.push_back({t.imq0, t.down, &Rates::down});
  if (!t.imq1.empty()) out.push_back({t.imq1, t.down, &Rates::lan});
  return out;
}

void init_qos(Tc& tc, const Tree& t) {
  for (const auto& s : shaped_devices(t)) {
    const char* dev = s.dev.c_str();
    if (t.kind == "hfsc") {
      tc.add("qdisc add dev %s root handle 1: hfsc default %d", dev, kDefaultLevel);
      tc.add("class add dev %s parent 1: classid 1:1 hfsc sc rate %dkbit ul rate %dkbit", dev, s.rate, s.rate);
    } else {
      tc.add("qdisc add dev %s root handle 1: htb default %d", dev, kDefaultLevel);
      tc.add("class add dev %s parent 1: classid 1:1 htb rate %dkbit ceil %dkbit quantum %d", dev, s.rate, s.rate,
             t.mtu + 14);
    }
    for (const auto& l : kLevels) add_class(tc, t, s.dev, "1:1", l.n, share(s.rate, l.share), s.rate, level_prio(l.n));
  }
  // Outside the device loop because class numbers repeat on every device; inside it, each leaf
  // would be listed once per device.
  for (const auto& l : kLevels) tc.leaves.push_back(l.n);
}

void deinit_qos(Tc& tc, const std::string& wan, const std::string& imq0, const std::string& imq1,
                const std::vector<std::string>& ingress) {
  for (const auto* dev : {&wan, &imq0, &imq1})
    if (!dev->empty()) tc.add("qdisc del dev %s root", dev->c_str());
  for (const auto& dev : ingress) tc.add("qdisc del dev %s ingress", dev.c_str());
}

void add_mark_filters(Tc& tc, const Tree& t) {
  std::vector<std::string> programs;
  for (size_t i = 0; i < tc.leaves.size(); i += kClassifierClasses) {
    auto first = tc.leaves.begin() + static_cast<long>(i);
    // The last group may be short, so its end is clamped to the end of the list.
    auto last = i + kClassifierClasses < tc.leaves.size() ? first + static_cast<long>(kClassifierClasses) : tc.leaves.end();
    programs.push_back(mark_classifier({first, last}));
  }
  for (const auto& s : shaped_devices(t))
    for (size_t k = 0; k < programs.size(); ++k)
      tc.add("filter add dev %s parent 1: protocol all prio %zu bpf bytecode \"%s\"", s.dev.c_str(), 10 + k,
             programs[k].c_str());
}

// A header length of 5 words puts TCP at byte 20, so its flags byte is at 33. The mask 0xffc0
// passes lengths up to 63: 40 (0x0028) gives 0, 64 (0x0040) does not.
void init_ackprio(Tc& tc, const std::string& wan) {
  // IPv4 without options, under 64 bytes, TCP flags exactly ACK.
  tc.add("filter add dev %s parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff match u8 0x05 0x0f at 0 "
         "match u16 0x0000 0xffc0 at 2 match u8 0x10 0xff at 33 flowid %s",
         wan.c_str(), class_id(100).c_str());
}

void add_client_classes(Tc& tc, const Tree& t, int base, const Rates& r) {
  for (const auto& s : shaped_devices(t)) {
    // A client without a rate of its own for this device gets the link rate.
    int rate = r.*s.client_rate > 0 ? r.*s.client_rate : s.rate;
    add_class(tc, t, s.dev, "1:1", base, rate, rate, level_prio(r.level));
    // For a rate of 10000 the sub-classes get 5000, 3000, 1500 and 500, each with ceiling 10000
    // and prio 0 to 3.
    for (int k = 1; k <= 4; ++k)
      add_class(tc, t, s.dev, class_id(base), base + k, share(rate, kClientShares[k - 1]), rate, k - 1);
  }
  for (int k = 1; k <= 4; ++k) tc.leaves.push_back(base + k);
}

void add_ingress_redirect(Tc& tc, const std::string& dev, const std::string& ifb, bool connmark) {
  tc.add("qdisc add dev %s handle ffff: ingress", dev.c_str());
  tc.add("filter add dev %s parent ffff: protocol all prio 1 u32 match u32 0 0%s action mirred egress redirect dev %s",
         dev.c_str(), connmark ? " action connmark" : "", ifb.c_str());
}

}  // namespace nrv::qos
