/*
 * Turns text from a DHCP or PPP server into checked values. Each function splits its input into
 * words and returns only what parses, with addresses rewritten in canonical text. The list
 * functions keep input order and the first of equal words.
 */
#include "router/uplink_values.h"

#include "text/lists.h"
#include "text/validate.h"

namespace nrv {

std::string uplink_address(std::string_view text) {
  std::string_view word;
  int words_seen = 0;
  for (auto w : words(text)) {
    word = w;
    if (++words_seen > 1) return "";
  }
  auto a = parse_ipv4(word);
  return a ? ipv4_text(*a) : "";
}

std::string uplink_addresses(std::string_view text, int* dropped) {
  std::string out;
  int bad = 0;
  for (auto w : words(text)) {
    auto a = parse_ipv4(w);
    if (!a) {
      ++bad;
      continue;
    }
    std::string ip = ipv4_text(*a);
    if ((" " + out + " ").find(" " + ip + " ") != std::string::npos) continue;
    out += (out.empty() ? "" : " ") + ip;
  }
  if (dropped) *dropped = bad;
  return out;
}

std::string uplink_gateway(std::string_view text) {
  for (auto w : words(text))
    if (auto a = parse_ipv4(w)) return ipv4_text(*a);
  return "";
}

std::string uplink_domain(std::string_view text) {
  for (auto w : words(text))
    if (valid_domain(w)) return std::string(w);
  return "";
}

namespace {

void add_once(std::string& out, const std::string& word) {
  if ((" " + out + " ").find(" " + word + " ") != std::string::npos) return;
  out += (out.empty() ? "" : " ") + word;
}

}  // namespace

std::string uplink_ipv6_addresses(std::string_view text) {
  std::string out;
  for (auto w : words(text))
    if (auto a = parse_ipv6(w)) add_once(out, ipv6_text(*a));
  return out;
}

std::string uplink_domains(std::string_view text) {
  std::string out;
  for (auto w : words(text)) {
    // Done before the comparison, so "isp.example." and "isp.example" become one entry.
    if (w.size() > 1 && w.back() == '.') w.remove_suffix(1);
    if (valid_domain(w)) add_once(out, std::string(w));
  }
  return out;
}

}  // namespace nrv
