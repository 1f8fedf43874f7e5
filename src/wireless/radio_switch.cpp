// Switching radios off and on again: the interfaces of a radio that are up
// go down and are noted in "/tmp/wlan<N>_radio_off"; switching it on brings
// exactly those up again, so an interface the set-up left down stays down.
#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "platform/sys/dirlist.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/wifi/radio.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"
#include "wireless/wireless.h"

namespace nrv::wl {
namespace {

constexpr int kRadioLed[2] = {11, 12};

std::string off_note(int index) { return nrv::format("/tmp/wlan%d_radio_off", index); }

// The network interfaces of radio `index`: those of its phy, or for the
// older family its main interface and virtual interfaces.
std::vector<std::string> interfaces_of(int index) {
  std::string radio = nrv::format("wlan%d", index);
  std::vector<std::string> out;
  if (is_mac80211(radio)) {
    std::string dir = nrv::format("/sys/class/ieee80211/phy%d/device/net", get_ath9k_phy_idx(index));
    for (const auto& name : nrv::dir_entries(dir))
      if (nrv::valid_ifname(name)) out.push_back(name);
  } else {
    out.push_back(radio);
    for (const auto& vif : vifs_of(radio)) out.push_back(vif);
  }
  return out;
}

void radio_led(int index, int state) {
  if (index < 2) led_control(kRadioLed[index], state);
}

void switch_off(int index) {
  std::string note;
  for (const auto& name : interfaces_of(index)) {
    int flags = get_ifflags(name);
    if (flags < 0 || !(flags & 1)) continue;  // gone, or down already
    ifconfig(name.c_str(), 0, nullptr, nullptr);
    nrv::append_word(note, name);
  }
  // A radio switched off twice keeps the list of the first time.
  if (!note.empty() && nrv::write_file(off_note(index), note + "\n", 0644) != 0)
    nrv_loginfo("wireless", "cannot note the interfaces of wlan%d switched off", index);
  radio_led(index, LED_OFF);
}

void switch_on(int index) {
  std::string radio = nrv::format("wlan%d", index);
  if (nvram_match(radio + "_net_mode", "disabled")) return;
  if (auto note = nrv::read_file(off_note(index))) {
    for (auto name : nrv::words(*note))
      if (nrv::valid_ifname(name) && ifexists(name)) ifconfig(std::string(name).c_str(), IFUP, nullptr, nullptr);
    nrv::remove_file(off_note(index));
  }
  radio_led(index, LED_ON);
}

int switch_radios(int index, bool on) {
  int n = getdevicecount();
  if (index >= n) {
    nrv_loginfo("wireless", "there is no radio %d", index);
    return -1;
  }
  for (int i = index < 0 ? 0 : index; i < (index < 0 ? n : index + 1); ++i) on ? switch_on(i) : switch_off(i);
  return 0;
}

}  // namespace

void forget_radio_off(int index) { nrv::remove_file(off_note(index)); }

}  // namespace nrv::wl

int start_radio_on() { return nrv::wl::switch_radios(-1, true); }
int start_radio_on_0() { return nrv::wl::switch_radios(0, true); }
int start_radio_on_1() { return nrv::wl::switch_radios(1, true); }
int start_radio_on_2() { return nrv::wl::switch_radios(2, true); }
int start_radio_off() { return nrv::wl::switch_radios(-1, false); }
int start_radio_off_0() { return nrv::wl::switch_radios(0, false); }
int start_radio_off_1() { return nrv::wl::switch_radios(1, false); }
int start_radio_off_2() { return nrv::wl::switch_radios(2, false); }
