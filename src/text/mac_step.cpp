/*
 * Packs the six bytes of a MAC into one integer, adds the step and unpacks them again, so a last
 * byte of ff carries into the one before.
 */
#include "text/mac_step.h"

#include "text/validate.h"

namespace {

std::string step(std::string_view text, int delta) {
  auto mac = nrv::parse_mac(text);
  if (!mac) return {};
  unsigned long long v = 0;
  for (auto b : *mac) v = (v << 8) | b;
  // A delta of -1 widens to all ones, so the unsigned addition subtracts; the mask wraps at 48
  // bits.
  v = (v + static_cast<unsigned long long>(static_cast<long long>(delta))) & 0xffffffffffffULL;
  for (int i = 5; i >= 0; --i, v >>= 8) (*mac)[static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xff);
  return nrv::mac_text(*mac);
}

}  // namespace

std::string MAC_ADD(std::string_view mac) { return step(mac, 1); }
std::string MAC_SUB(std::string_view mac) { return step(mac, -1); }
