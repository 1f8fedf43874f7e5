// One row of the service table.
#pragma once

struct ServiceEntry {
  // The name in the row itself: a lookup reads the table's own pages, not
  // strings spread over the whole program.
  char name[32];
  int (*start)();
  const char* (*deps)();
  const char* (*proc)();
  int (*stop)();
  int (*main)(int argc, char** argv);
  int (*restart)();
};
