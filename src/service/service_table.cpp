#include "service/service_table.h"

#include "boot/boot.h"
#include "service/rows.h"
#include "service/stops.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"check_bootfails", start_check_bootfails, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"detectdrivers", start_detectdrivers, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit", start_devinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit_arch", start_devinit_arch, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"hostname", start_hostname, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_restart", start_init_restart, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_start", start_init_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_stop", start_init_stop, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"modules", start_modules, nullptr, nullptr, stop_modules, nullptr, nullptr},
    {"modules_wait", start_modules_wait, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"overclocking", start_overclocking, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"post_sysinit", start_post_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"reset_bootfails", start_reset_bootfails, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"run_rc_shutdown", start_run_rc_shutdown, nullptr, nullptr, stop_run_rc_shutdown, nullptr, nullptr},
    {"run_rc_startup", start_run_rc_startup, nullptr, nullptr, stop_run_rc_startup, nullptr, nullptr},
    {"run_rc_usb", start_run_rc_usb, nullptr, nullptr, stop_run_rc_usb, nullptr, nullptr},
    {"sysinit", start_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wanup", start_wanup, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
