// One row of the service table.
#pragma once

struct ServiceEntry {
  const char* name;
  int (*start)();
  const char* (*deps)();
  const char* (*proc)();
  int (*stop)();
  int (*main)(int argc, char** argv);
  int (*restart)();
};
