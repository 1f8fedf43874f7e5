// Entry point of the multi-call program: the name it is run under picks the
// command (service, nvram, rc and its hook links, startservice...).
#include "tools/commands.h"

int main(int argc, char** argv) { return nrv::multicall_main(argc, argv); }
