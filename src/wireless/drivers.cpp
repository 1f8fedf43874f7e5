// Driver loading for the radio set-up.
#include "wireless/radio_setup.h"

namespace nrv::wl {

// The radios are those the board and radio descriptions name; no chip
// needs a module loaded on the platforms built so far.
void start_wifi_drivers() {}

}  // namespace nrv::wl
