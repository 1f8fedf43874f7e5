/*
 * Converts between the numbers of the shaping scheme: a level to its client offset and priority, a
 * class to its id, kernel handle, packet mark and classifier program. Nothing is stored; the
 * printed id and the handle must name the same class, which is why mark_classifier returns
 * class_handle values.
 */
#include "qos/marks.h"

#include <iterator>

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
  for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i)
    if (kLevels[i].n == level) return i;
  return 3;
}

std::string class_id(int n) { return nrv::format("1:%d", n); }

std::string qos_nfmark(int n) { return get_NFServiceMark("QOS", static_cast<uint32_t>(n)); }

uint32_t class_handle(int n) { return 0x10000u | static_cast<uint32_t>(std::stoul(std::to_string(n), nullptr, 16)); }

std::string mark_classifier(const std::vector<int>& classes) {
  // ld mark; and #0xfff; then per class: jeq #n, next, skip; ret #handle;
  // last: ret #0 (no class).
  constexpr uint32_t kLoadMark = 0xfffff000u + 20;  // SKF_AD_OFF + SKF_AD_MARK
  // The leading count covers load, mask and final return plus two instructions per class, so two
  // classes make 7; tc needs it to match the list.
  std::string out =
      nrv::format("%zu,32 0 0 %u,84 0 0 %u", 3 + 2 * classes.size(), kLoadMark, static_cast<unsigned>(kMaxClass));
  for (int c : classes) out += nrv::format(",21 0 1 %d,6 0 0 %u", c, class_handle(c));
  return out + ",6 0 0 0";
}

}  // namespace nrv::qos
