// What the firewall runs around a load that belongs to other subsystems:
// user scripts, forwarding acceleration, traffic shaping and
// the services whose own rules live in the tables just replaced. An entry
// whose function does not exist yet holds nullptr and is skipped.
#pragma once

namespace nrv::fw {

struct Restart {
  const char* name;
  bool (*wanted)();  // null: always
  int (*stop)();
  int (*start)();
};

// Services stopped and started again after each load, in order.
extern const Restart kRestartAfterLoad[];
extern const int kRestartAfterLoadCount;

struct Hooks {
  int (*run_custom_scripts)(const char* suffix);  // ".prewall", ".firewall", ".wanup"
  int (*start_sfe)();
  int (*stop_sfe)();
  int (*start_qos)();
  int (*stop_qos)();
};
extern const Hooks kHooks;

// Runs a hook when it exists.
inline int run_hook(int (*fn)()) { return fn ? fn() : 0; }

}  // namespace nrv::fw
