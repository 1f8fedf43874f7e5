// Row functions of the boot stages and the start and stop sequences.
#pragma once

#include <span>

// First stage.
int start_devinit();
int start_sysinit();
int start_detectdrivers();
int start_devinit_arch();
int start_overclocking();

// Between the first stage and the start sequence; the sequences.
int start_post_sysinit();
int start_init_start();
int start_init_stop();
int start_init_restart();
int start_hostname();
int start_wanup();

// Late start and user scripts.
int start_modules_wait();
int start_modules();
int start_run_rc_startup();
int start_run_rc_shutdown();
int start_run_rc_usb();

// Boot-failure counter.
int start_check_bootfails();
int start_reset_bootfails();

// "/etc/preinit", connection-tracking limits and TCP congestion control.
void preinit_tuning();

// Network driver detection: 1 when a driver was kept or a remembered list
// replayed, else 0.
int detect_bus_drivers(const char* device_list, const char* hash_key, const char* list_key,
                       std::span<const char* const> candidates, bool use_insmod);
int detect_pci_drivers();
int detect_usb_drivers();
