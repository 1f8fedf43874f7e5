// The commands of the multi-call program.
//
// Every command answers `--version` (its name and the program's version)
// and `--help` (its usage on stdout, exit 0) as its only argument. A usage
// error exits 2 with the usage on stderr; `service` alone keeps its listing
// and status 255, which its callers know.
#pragma once

namespace nrv {

// Picks the command by the base name of argv[0].
int multicall_main(int argc, char** argv);

int service_main(int argc, char** argv);
int nvram_main(int argc, char** argv);
int rc_main(int argc, char** argv);
int startservice_main(int argc, char** argv);
int startservice_f_main(int argc, char** argv);
int stopservice_main(int argc, char** argv);
int startservices_main(int argc, char** argv);
int stopservices_main(int argc, char** argv);
// "filter" and "filtersync": the rows' main routines under their own names
// (cron runs "/sbin/filter add N"); so are the PPPoE server's peer-list
// commands its session scripts run and the heartbeat login's reports.
int named_row_main(int argc, char** argv);

// Prints "<name> (Norvane service manager) <version>"; 0.
int print_version(const char* name);

}  // namespace nrv
