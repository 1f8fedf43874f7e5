#include "qos/marks.h"

#include "router/nfmark.h"
#include "text/text.h"

namespace nrv::qos {

bool is_level(int n) {
  for (const auto& l : kLevels)
    if (l.n == n) return true;
  return false;
}

int client_offset(int level) {
  switch (level) {
    case 100: return 1;
    case 10: return 2;
    case 40: return 4;
    default: return kClientDefault;
  }
}

int level_prio(int level) {
  for (int i = 0; i < 5; ++i)
    if (kLevels[i].n == level) return i;
  return 3;
}

std::string class_id(int n) { return nrv::format("1:%d", n); }

std::string qos_nfmark(int n) { return get_NFServiceMark("QOS", static_cast<uint32_t>(n)); }

std::string mark_bytecode(int n) {
  auto m = nrv::service_mark("QOS", static_cast<uint32_t>(n));
  if (!m) return "";
  // ld mark; and #mask; jeq #value, match, nomatch; match: ret #-1 (the
  // filter's flowid); nomatch: ret #0.
  constexpr uint32_t kLoadMark = 0xfffff000u + 20;  // SKF_AD_OFF + SKF_AD_MARK
  return nrv::format("5,32 0 0 %u,84 0 0 %u,21 0 1 %u,6 0 0 4294967295,6 0 0 0", kLoadMark, m->mask, m->value);
}

}  // namespace nrv::qos
