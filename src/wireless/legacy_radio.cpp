// Radios not driven by mac80211.
#include "platform/sys/log.h"
#include "wireless/radio_setup.h"

namespace nrv::wl {

// Their interfaces are made with the older family's own tools; that set-up
// is not part of this program yet, so such a radio is only marked.
void configure_single_legacy(int index) {
  nrv_loginfo("wireless", "wlan%d is not a mac80211 radio: left as it is", index);
}

}  // namespace nrv::wl
