#include "storage/services.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "router/service_rows.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::storage {
namespace {

// One line per storage service, in the order they are stopped, with their
// places in the start orders after a mount and after an unmount. A service
// whose row the table does not hold yet is passed over; its row joins here
// by name alone.
struct StorageService {
  const char* name;
  int after_mount;
  int after_unmount;
};
constexpr StorageService kStorageServices[] = {
    {"dlna", 5, 5},
    {"samba3", 1, 1},
    {"nfs", 2, 3},
    {"rsync", 3, 4},
    {"ftpsrv", 4, 2},
};

// The rows of this subsystem: restarting one from "custom_configs" would
// run the hotplug event again inside itself.
constexpr std::string_view kOwnRows[] = {"hotplug_block", "hotplug_usb"};

bool service_row(std::string_view name) {
  if (std::find(std::begin(kOwnRows), std::end(kOwnRows), name) != std::end(kOwnRows)) return false;
  auto row = find_row(name);
  return row && row->start && row->stop;
}

}  // namespace

void stop_storage_services() {
  for (const StorageService& s : kStorageServices) stopservice_row(s.name);
}

void start_storage_services(After event) {
  std::vector<const StorageService*> order;
  for (const StorageService& s : kStorageServices) order.push_back(&s);
  std::sort(order.begin(), order.end(), [event](const StorageService* a, const StorageService* b) {
    return event == After::kMount ? a->after_mount < b->after_mount : a->after_unmount < b->after_unmount;
  });
  for (const StorageService* s : order) startservice_row(s->name, true);
}

void restart_custom_configs() {
  for (auto word : split_words(nvram_safe_get("custom_configs"))) {
    std::string name(word);
    if (word.size() > 31 || !valid_word(word, "_") || !service_row(word)) {
      nrv_loginfo("usb", "custom_configs: \"%s\" is not a service, not restarted", shown(word).c_str());
      continue;
    }
    eval_va("service", name, "stop");
    eval_va("service", name, "start");
  }
}

}  // namespace nrv::storage
