// Compiled with the include roots of the system seam only: its own headers
// and those of the layer below are in sight.
#include "platform/sys/log.h"
#include "text/text.h"
