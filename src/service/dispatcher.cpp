#include "service/dispatcher.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/airbag.h"
#include "platform/sys/files.h"
#include "platform/sys/lockfile.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "router/service_rows.h"
#include "store/nvram.h"
#include "text/text.h"

namespace nrv {
namespace {

void print_row(FILE* out, const char* name, const char* label) {
  size_t len = std::strlen(name);
  if (len > 15)
    std::fprintf(out, "\t%s\t%s\n", name, label);
  else if (len >= 8)
    std::fprintf(out, "\t%s\t\t%s\n", name, label);
  else
    std::fprintf(out, "\t%s\t\t\t%s\n", name, label);
}

// An operation's own result is not examined, but a write to the settings
// store that failed during it (a full /tmp, a batch that did not apply)
// must not end in a status that reads as success.
int operation_status() { return nvram_write_failed() ? 1 : 0; }

int run_start(const ServiceEntry& row, bool force) {
  nrv_debug(2, "call start for %s\n", row.name);
  if (!row.deps) {
    row.start();
    return operation_status();
  }
  const char* list = row.deps();
  nrv_debug(2, "%s_deps exists, check nvram params %s\n", row.name, list);
  bool changed = nvram_states(list);
  bool dead = false;
  if (!changed && row.proc) {
    nrv_debug(2, "%s_proc exists, check process\n", row.name);
    if (pidof(row.proc()) < 1) {
      nrv_debug(2, "process died or is not existing, trigger restart\n");
      dead = true;
    }
  }
  if (!changed && !dead && !force) return 0;
  row.start();
  // Record the values as they stand after the start, which may change some.
  nvram_states(list);
  return operation_status();
}

// The lock of one row for the life of the object. Its descriptor is closed
// on exec and in a detached child, so neither a daemon the row starts nor a
// child that starts the row again holds it: such a child waits for this run
// to end, never for itself.
class RowLock {
 public:
  explicit RowLock(const char* name) {
    if (make_own_dir(kDir, 0700) != 0) {
      nrv_debug(2, "no row lock for %s: %s\n", name, std::strerror(errno));
      return;
    }
    bool timed_out = false;
    fd_ = lock_file(std::string(kDir) + "/" + name, row_lock_wait_ms, &timed_out);
    if (timed_out)
      nrv_loginfo("service", "%s: an earlier start or stop still runs after %d s, going on", name,
                  row_lock_wait_ms / 1000);
    else if (fd_ < 0)
      nrv_debug(2, "no row lock for %s: %s\n", name, std::strerror(errno));
  }
  ~RowLock() { unlock_file(fd_); }
  RowLock(const RowLock&) = delete;
  RowLock& operator=(const RowLock&) = delete;

 private:
  static constexpr const char* kDir = "/var/lock/service";
  int fd_ = -1;
};

int run_main(const ServiceEntry& row, int argc, char** argv) {
  nrv_debug(2, "call main for %s\n", row.name);
  // Entry 0 is the name, then the words after the method, then a null pointer.
  std::vector<char*> vec(static_cast<size_t>(argc), nullptr);
  vec[0] = argv[1];
  for (int i = 3; i < argc; ++i) vec[i - 2] = argv[i];
  return row.main(argc - 2, vec.data());
}

// The table this process dispatches, for the subsystems below it that start
// other rows by name.
std::span<const ServiceEntry> g_table;

std::optional<RowSlots> row_of_table(std::string_view name) {
  const ServiceEntry* row = find_service(g_table, name);
  if (!row) return std::nullopt;
  return RowSlots{row->start != nullptr, row->stop != nullptr};
}

}  // namespace

const ServiceEntry* find_service(std::span<const ServiceEntry> table, std::string_view name) {
  for (const ServiceEntry& row : table)
    if (name == row.name) return &row;
  return nullptr;
}

void print_usage(std::span<const ServiceEntry> table, const char* prog, FILE* out) {
  std::fprintf(out, "%s servicename start|stop|restart|main args... [-f]\n", prog);
  std::fprintf(out, "options:\n");
  std::fprintf(out, "-f : force start of service, no matter if neccessary\n");
  std::fprintf(out, "List of services:\n");
  for (const ServiceEntry& row : table) {
    if (!row.start && !row.stop) continue;
    char label[128] = {0};
    if (row.start) nrv_strncat(label, sizeof label, "[start] ");
    if (row.stop) nrv_strncat(label, sizeof label, "[stop] ");
    if (row.start && row.stop)
      nrv_strncat(label, sizeof label, row.restart ? "[restart] (native) " : "[restart] (emulated) ");
    else if (row.restart)
      nrv_strncat(label, sizeof label, "[restart] (native) ");
    print_row(out, row.name, label);
  }
  std::fprintf(out, "\nList of main routines:\n");
  for (const ServiceEntry& row : table)
    if (row.main) print_row(out, row.name, "[main]");
}

int dispatch(std::span<const ServiceEntry> table, int argc, char** argv) {
  g_table = table;
  set_row_lookup(row_of_table);
  if (argc < 3) {
    print_usage(table, argc > 0 ? argv[0] : "service", stdout);
    return -1;
  }
  const char* name = argv[1];
  const char* method = argv[2];
  nrv_debug(2, "call service for %s\n", name);
  bool force = argc > 3 && std::strcmp(argv[3], "-f") == 0;
  airbag_setpostinfo(name);

  const ServiceEntry* row = find_service(table, name);
  if (!row) {
    nrv_debug(2, "function %s_%s not found\n", method, name);
    std::fprintf(stderr, "method %s not found\n", name);
    return -1;
  }
  std::string_view m = method;
  if (m == "start" && row->start) {
    RowLock lock(row->name);
    return run_start(*row, force);
  }
  if (m == "stop" && row->stop) {
    RowLock lock(row->name);
    nrv_debug(2, "call stop for %s\n", name);
    row->stop();
    return operation_status();
  }
  if (m == "restart" && (row->restart || (row->start && row->stop))) {
    RowLock lock(row->name);
    nrv_debug(2, "call restart for %s\n", name);
    if (row->restart) {
      row->restart();
    } else {
      row->stop();
      row->start();
    }
    return operation_status();
  }
  if (m == "main" && row->main) return run_main(*row, argc, argv);
  nrv_debug(2, "function %s_%s not found\n", method, name);
  return -1;
}

}  // namespace nrv
