#include "storage/disk_report.h"

#include <cstdio>

#include "text/text.h"

namespace nrv::storage {
namespace {

// The line without its indentation, cut at the first double quote: what
// follows a quote is a label or a name from the disk.
std::string_view own_text(std::string_view line) {
  auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find('"'));
}

struct TypeWord {
  std::string_view word;  // how the report names it, before " file system"
  const char* fstype;
};
// The order in which the names are tried; Ext3 is mounted as ext2.
constexpr TypeWord kTypes[] = {
    {"FAT", "vfat"}, {"Ext2", "ext2"},       {"XFS", "xfs"},   {"UDF", "udf"},
    {"ISO9660", "iso9660"}, {"Ext3", "ext2"}, {"NTFS", "ntfs"}, {"Ext4", "ext4"},
};

}  // namespace

const char* fs_type_of(std::string_view line) {
  // A type line of the report has no quoted text at all.
  if (line.find('"') != std::string_view::npos) return nullptr;
  std::string_view text = own_text(line);
  auto at = text.find(" file system");
  if (at == std::string_view::npos) return nullptr;
  // The type is the first word of the line: "FAT32", "Ext4", "XFS".
  std::string_view word = text.substr(0, at);
  if (word.find(' ') != std::string_view::npos) return nullptr;
  for (const TypeWord& t : kTypes) {
    if (!starts_with(word, t.word)) continue;
    std::fprintf(stderr, "[USB Device] file system: %.*s\n", static_cast<int>(line.size()), line.data());
    return t.fstype;
  }
  return nullptr;
}

bool partition_line(std::string_view line) {
  std::string_view text = own_text(line);
  return starts_with(text, "Partition ") && text.size() > 10 && text[10] >= '0' && text[10] <= '9';
}

bool gpt_line(std::string_view line) { return own_text(line).find("EFI GPT") != std::string_view::npos; }

}  // namespace nrv::storage
