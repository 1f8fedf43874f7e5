/*
 * Builds and takes apart block device names by one rule: a disk name ending in a digit needs a 'p'
 * before the partition number, any other takes the number directly. partition_name applies the
 * rule, disk_of undoes it for the sd, mmcblk and nvme names, and source_of_disk checks it on whole
 * paths.
 */
#include "storage/block_names.h"

#include "text/text.h"

namespace nrv::storage {
namespace {

constexpr std::string_view kPrefixes[] = {"disc", "sd", "sr", "mmcblk", "nvme"};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!digit(c)) return false;
  return true;
}
bool long_named(std::string_view name) { return starts_with(name, "mmcblk") || starts_with(name, "nvme"); }

}  // namespace

bool valid_block_name(std::string_view name) {
  if (name.empty() || name.size() > 31) return false;
  bool known = false;
  for (auto p : kPrefixes) known = known || starts_with(name, p);
  if (!known) return false;
  for (char c : name)
    if (!digit(c) && !(c >= 'a' && c <= 'z')) return false;
  return true;
}

// Length alone decides, so callers check the name with valid_block_name as well.
bool whole_disk_name(std::string_view name) { return name.size() == (long_named(name) ? 7u : 3u); }

std::string partition_name(std::string_view disk, int n) {
  std::string out(disk);
  if (!out.empty() && digit(out.back())) out.push_back('p');
  return out + std::to_string(n);
}

std::string disk_of(std::string_view name) {
  if (long_named(name)) {
    // The last 'p' separates a partition only between a digit and a number: "nvme0n1p12" is cut at
    // index 7 to "nvme0n1".
    auto p = name.rfind('p');
    if (p != std::string_view::npos && p > 0 && digit(name[p - 1]) && all_digits(name.substr(p + 1)))
      return std::string(name.substr(0, p));
    return std::string(name);
  }
  if (starts_with(name, "sd")) {
    // Stops at 2 so that the "sd" itself stays.
    size_t end = name.size();
    while (end > 2 && digit(name[end - 1])) --end;
    return std::string(name.substr(0, end));
  }
  return std::string(name);
}

bool source_of_disk(std::string_view source, std::string_view disk_path) {
  if (disk_path.empty()) return false;
  if (source == disk_path) return true;
  auto slash = disk_path.rfind('/');
  std::string_view disk = disk_path.substr(slash + 1);
  // The closing slash keeps "disc1" from matching "/dev/discs/disc10/part1".
  if (starts_with(disk, "disc") && disk_path.substr(0, slash + 1) == "/dev/")
    return starts_with(source, "/dev/discs/" + std::string(disk) + "/");
  if (!starts_with(source, disk_path)) return false;
  std::string_view rest = source.substr(disk_path.size());
  // For "/dev/mmcblk0p1" the rest is "p1" and "1" remains; "/dev/sdab" leaves "b" after "/dev/sda"
  // and is refused.
  if (digit(disk.back())) {
    if (rest.empty() || rest[0] != 'p') return false;
    rest.remove_prefix(1);
  }
  return all_digits(rest);
}

}  // namespace nrv::storage
