/*
 * Counts online processors by adding up the kernel's comma-separated ranges, falling back to 1.
 */
#include "platform/sys/cpus.h"

#include "platform/sys/files.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv {

int online_cpus() {
  auto text = read_file("/sys/devices/system/cpu/online");
  if (!text) return 1;
  chomp(*text);
  int count = 0;
  for (auto part : split_fields(*text, ",")) {
    auto dash = part.find('-');
    auto lo = parse_number(part.substr(0, dash), 0, 65535);
    auto hi = dash == std::string_view::npos ? lo : parse_number(part.substr(dash + 1), 0, 65535);
    if (!lo || !hi || *hi < *lo) return 1;
    // Both ends are inclusive: "0,2-5" adds 1 and then 4, giving 5.
    count += static_cast<int>(*hi - *lo + 1);
  }
  return count > 0 ? count : 1;
}

}  // namespace nrv
