// Crash reporting: on SIGSEGV, SIGBUS, SIGABRT or SIGFPE the handler writes
// the program name, the signal, the current step and a backtrace to the log
// and to the crash file "/tmp/crash.log", then lets the signal end the process.
#pragma once

void airbag_init(int argc, char** argv);
// Names the current step (a service name, or "start_lan").
void airbag_setpostinfo(const char* label);
