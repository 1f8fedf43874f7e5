/*
 * Reads the protocol file line by line and keeps the well-formed lines; a file that cannot be read
 * gives an empty list.
 */
#include "router/ndpi.h"

#include "platform/sys/files.h"
#include "text/text.h"
#include "text/validate.h"

std::vector<RawFilter> get_raw_filters() {
  std::vector<RawFilter> out;
  auto text = nrv::read_file("/etc/ndpi/protocols");
  if (!text) return out;
  for (auto line : nrv::split_fields(*text, "\n")) {
    auto w = nrv::split_words(line);
    if (w.size() != 2 || !nrv::valid_word(w[0])) continue;
    auto v = nrv::parse_u32(w[1]);
    // The flags are kept in one byte, so 256 would wrap to 0; such a line is skipped.
    if (!v || *v > 255) continue;
    out.push_back({std::string(w[0]), static_cast<uint8_t>(*v)});
  }
  return out;
}
