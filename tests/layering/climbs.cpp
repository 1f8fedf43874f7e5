// Compiled with the include roots of the system seam only: a subsystem header
// is out of its sight, so this must not compile.
#include "lan/lan.h"
