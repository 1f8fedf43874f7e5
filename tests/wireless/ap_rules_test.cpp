// Rules of the access point writers that the golden files do not show on
// their own: cipher lists, keys, addresses written back, side work, the
// station radio, the path for older radios, and a failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/defaults.h"
#include "support/ap_fixture.h"
#include "wireless/security.h"

namespace {

namespace twl = nrv::test::wl;

// Matches a whole line only: the text has to end it with a newline, and it either follows another
// newline or opens the text. A line that merely contains the wanted text does not count.
bool has_line(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

// The second and third arguments shape the group list for the same stored flags: with the third
// true, TKIP drops out of "CCMP TKIP GCMP-256 GCMP", and with the second false the list for wlan0
// is empty.
TEST(ApCiphers, PairwiseAndGroupLists) {
  twl::ApBed bed;
  bed.set({{"wlan0_ccmp", "1"}, {"wlan0_gcmp-256", "1"}});
  auto c = nrv::wl::build_cipher_lists("wlan0", true, false);
  EXPECT_EQ(c.pairwise, "CCMP GCMP-256");
  EXPECT_EQ(c.group, "CCMP TKIP GCMP-256 GCMP");
  EXPECT_EQ(nrv::wl::build_cipher_lists("wlan0", true, true).group, "CCMP GCMP-256 GCMP");
  EXPECT_EQ(nrv::wl::build_cipher_lists("wlan0", false, false).group, "");
  // The akm value can bring a cipher without a flag of its own: wlan1 stores no cipher flag and
  // still gets GCMP-256, while wlan2 gets GCMP beside the TKIP it asked for. With the third
  // argument true, the group list of wlan2 has no TKIP although its pairwise list does.
  bed.set({{"wlan1_akm", "wpa3-192"}, {"wlan2_akm", "wpa3-128"}, {"wlan2_tkip", "1"}});
  EXPECT_EQ(nrv::wl::build_cipher_lists("wlan1", false, false).pairwise, "GCMP-256");
  EXPECT_EQ(nrv::wl::build_cipher_lists("wlan2", true, true).pairwise, "TKIP GCMP");
  EXPECT_EQ(nrv::wl::build_cipher_lists("wlan2", true, true).group, "GCMP CCMP");
}

TEST(ApKeys, RawKeyAndLegacyWords) {
  twl::ApBed bed;
  std::string hex(64, 'a');
  bed.set({{"wlan0_akm", "psk psk2"}, {"wlan0_wpa_psk", hex}});
  nrv::wl::ApRun run = bed.run();
  const std::string& t = run.out.text;
  // psk and psk2 together set both bits of hostapd's wpa field: 1 for WPA plus 2 for WPA2 gives 3.
  EXPECT_TRUE(has_line(t, "wpa=3"));
  EXPECT_TRUE(has_line(t, "ieee80211w=0"));
  EXPECT_TRUE(has_line(t, "wpa_psk=" + hex));
  EXPECT_TRUE(has_line(t, "okc=0") && has_line(t, "disable_pmksa_caching=1"));
  // The trailing space belongs to the expected line, as has_line compares up to the newline.
  EXPECT_TRUE(has_line(t, "wpa_key_mgmt=WPA-PSK "));

  // At 64 characters the key is one too long for a passphrase, and the "g" rules it out as a raw
  // key, so the BSS is refused rather than the key cut or reinterpreted.
  bed.set({{"wlan0_wpa_psk", std::string(63, 'a') + "g"}});  // 64 characters, not hex
  EXPECT_EQ(bed.run().out.refused, std::vector<std::string>{"wlan0"});
}

TEST(ApKeys, FlagsAndDefaultsAreStoredAtCommit) {
  twl::ApBed bed;
  bed.set({{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "long enough"}, {"wlan0_crypto", "aes"}});
  // A run only builds its text and pending changes in memory; the store is first written by
  // commit, which is why the same key is read on both sides of it.
  nrv::wl::ApRun run = bed.run();
  EXPECT_STREQ(nvram_safe_get("wlan0_psk2"), "");  // nothing stored before the commit
  ASSERT_EQ(nrv::wl::commit(run), 0);
  EXPECT_STREQ(nvram_safe_get("wlan0_psk2"), "1");
  EXPECT_STREQ(nvram_safe_get("wlan0_psk3"), "1");
  // Follows from wlan0_crypto=aes, as the test never sets the ccmp flag itself.
  EXPECT_STREQ(nvram_safe_get("wlan0_ccmp"), "1");
  // The test sets none of the next four keys: the values come from the writer's defaults and the
  // bed's radio, and commit stores them.
  EXPECT_STREQ(nvram_safe_get("wlan0_ssid"), "norvane");
  EXPECT_STREQ(nvram_safe_get("wlan0_dtim"), "2");
  EXPECT_STREQ(nvram_safe_get("wlan0_regdomain"), "UNITED_STATES");
  EXPECT_STREQ(nvram_safe_get("wlan0_hwaddr"), "00:11:22:33:44:50");
  // Modules for SAE, the security LED.
  std::string calls = bed.root.calls();
  EXPECT_NE(calls.find("gcm"), std::string::npos) << calls;
  EXPECT_NE(calls.find("led 17 0"), std::string::npos) << calls;
}

// Two runs on one store: the first with a cloned address, which must show in the file but leave no
// trace in the store, the second without it.
TEST(ApAddresses, ACloneIsNeverWrittenBack) {
  twl::ApBed bed;
  bed.set({{"mac_clone_enable", "1"},
           {"def_whwaddr", "00:aa:bb:cc:dd:ee"},
           {"wlan0_akm", "disabled"},
           {"wlan0_vifs", "wlan0.1"},
           {"wlan0.1_mode", "ap"},
           {"wlan0.1_akm", "disabled"}});
  nrv::wl::ApRun run = bed.run();
  EXPECT_TRUE(has_line(run.out.text, "bssid=00:AA:BB:CC:DD:EE"));
  // The virtual interface takes the cloned address with the locally administered bit set in the
  // first byte: 00 | 02 gives 02, so the two BSSes differ.
  EXPECT_TRUE(has_line(run.out.text, "bssid=02:AA:BB:CC:DD:EE"));
  ASSERT_EQ(nrv::wl::commit(run), 0);
  // Were the clone stored here, the second run would find an address already set and keep it after
  // the clone is turned off.
  EXPECT_STREQ(nvram_safe_get("wlan0_hwaddr"), "");
  EXPECT_STREQ(nvram_safe_get("wlan0.1_hwaddr"), "");
  // Without the clone the radio's own addresses are kept for later runs,
  // and an address already set is never replaced.
  bed.set({{"mac_clone_enable", "0"}, {"wlan0.1_hwaddr", "02:00:00:00:00:09"}});
  nrv::wl::ApRun again = bed.run();
  EXPECT_TRUE(has_line(again.out.text, "bssid=02:00:00:00:00:09"));
  ASSERT_EQ(nrv::wl::commit(again), 0);
  EXPECT_STREQ(nvram_safe_get("wlan0_hwaddr"), "00:11:22:33:44:50");
  EXPECT_STREQ(nvram_safe_get("wlan0.1_hwaddr"), "02:00:00:00:00:09");
}

TEST(ApAddresses, BoardsThatCountUp) {
  twl::ApBed bed;
  bed.set({{"wlan0_akm", "disabled"},
           {"wlan0_vifs", "wlan0.1 wlan0.2"},
           {"wlan0.1_mode", "ap"},
           {"wlan0.1_akm", "disabled"},
           {"wlan0.2_mode", "ap"},
           {"wlan0.2_akm", "disabled"}});
  nrv::wl::ApEnv env = bed.env();
  // The brand is read from the run's environment, not from the store, so it has to be changed
  // before the run is made.
  env.brand = 0x101101 | 0x1000;
  nrv::wl::ApRun run = bed.run(std::move(env));
  // From the radio's 00:11:22:33:44:50 the last byte rises by the interface's number, 50 to 51 and
  // 52, and the first byte becomes 02.
  EXPECT_TRUE(has_line(run.out.text, "bssid=02:11:22:33:44:51"));
  EXPECT_TRUE(has_line(run.out.text, "bssid=02:11:22:33:44:52"));
}

// A station radio has no BSS of its own, so the radio part of the file has to be opened by a
// virtual interface instead.
TEST(ApRadio, StationRadioOpensWithItsFirstAccessPoint) {
  twl::ApBed bed;
  bed.set({{"wlan0_mode", "sta"},
           {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"},
           {"wlan0.1_mode", "mesh"},
           {"wlan0.2_mode", "ap"},
           {"wlan0.2_akm", "disabled"},
           {"wlan0.3_mode", "ap"},
           {"wlan0.3_akm", "disabled"}});
  // Each pair is whether the call opens the file with the radio part, and the number of the
  // virtual interface. The mesh interface wlan0.1 is passed over, so number 2 opens and number 3
  // appends.
  EXPECT_EQ(nrv::wl::ap_calls("wlan0"), (std::vector<std::pair<bool, int>>{{true, 2}, {false, 3}}));
  nrv::wl::ApRun run = bed.run();
  const std::string& t = run.out.text;
  EXPECT_TRUE(has_line(t, "interface=wlan0.2"));
  // In hostapd's format a further BSS starts with "bss=", while "interface=" starts the first one.
  EXPECT_TRUE(has_line(t, "bss=wlan0.3"));
  EXPECT_TRUE(has_line(t, "channel=6"));  // the repeater's placeholder channel until the uplink moves it
  EXPECT_EQ(t.find("preamble="), std::string::npos);
  EXPECT_EQ(run.out.console.find("mac80211autochannel"), std::string::npos);
}

TEST(ApRadio, AppendingWithoutARadioPartWritesNothing) {
  twl::ApBed bed;
  // The run is built by hand, not through the bed, so that the append call comes with no opening
  // call before it.
  nrv::wl::ApRun run(bed.env());
  nrv::wl::write_hostapd_conf(run, false, 1);
  EXPECT_EQ(run.out.text, "");
  // Committing an empty run counts as success, but it must not leave an empty file behind.
  EXPECT_EQ(nrv::wl::commit(run), 0);
  EXPECT_FALSE(bed.root.exists("/tmp/wlan0_hostap.conf"));
}

TEST(ApRadio, AFailedWriteIsReported) {
  twl::ApBed bed;
  bed.set({{"wlan0_akm", "disabled"}});
  // A directory of that name makes the write fail even for root, whom file permissions would not
  // stop.
  bed.root.write("/tmp/wlan0_hostap.conf/in the way", "");  // a folder where the file goes
  // Starts at a value that is no valid count, so the check below proves that the count is filled
  // in even when the write fails.
  int sections = -1;
  EXPECT_EQ(nrv::wl::write_radio_ap_file("wlan0", &sections), -1);
  EXPECT_EQ(sections, 1);
  EXPECT_NE(bed.root.log().find("cannot write /tmp/wlan0_hostap.conf"), std::string::npos);
}

// The environment is cached, so each change of the variable is followed by a reset; otherwise a
// test would go on with the value read before it.
class LegacyRadio : public ::testing::Test {
 protected:
  LegacyRadio() {
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    bed.describe("wlan0", "chip=legacy\n");
  }
  ~LegacyRadio() override {
    // Undone here so that later tests in the same process do not inherit the recording.
    unsetenv("NRV_RECORD_COMMANDS");
    nrv::reset_environment_cache();
  }
  twl::ApBed bed;
};

TEST_F(LegacyRadio, WepFileAndHostapd) {
  // The store counts keys from 1 and hostapd from 0: wlan0_key1 becomes wep_key0, and the chosen
  // key 1 becomes wep_default_key=0.
  bed.set({{"wlan0_akm", "wep"}, {"wlan0_key1", "0102030405"}, {"wlan0_key", "1"}});
  EXPECT_EQ(nrv::wl::setup_legacy_security("wlan0"), 0);
  std::string f = bed.root.read("/tmp/wlan0_hostap.conf");
  EXPECT_EQ(f, "interface=wlan0\nbridge=br0\ndriver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\n"
               "logger_stdout=-1\nlogger_stdout_level=2\ndebug=0\nauth_algs=1\nwep_key0=0102030405\n"
               "wep_default_key=0\n");
  struct stat st {};
  ASSERT_EQ(stat(bed.root.at("/tmp/wlan0_hostap.conf").c_str(), &st), 0);
  // The file holds the key in plain text, so only its owner may read it. The mask drops the file
  // type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(bed.root.calls().find("exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf"),
            std::string::npos)
      << bed.root.calls();
}

TEST_F(LegacyRadio, WpaFileWithCustomText) {
  bed.set({{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "legacy pass"}, {"wlan0_config", "x=1"},
           {"wlan0_wpa_debug", "2"}});
  EXPECT_EQ(nrv::wl::setup_legacy_security("wlan0"), 0);
  std::string f = bed.root.read("/tmp/wlan0_hostap.conf");
  // Here driver comes before bridge, the reverse of the WEP file, and the prefix check fixes that
  // order.
  EXPECT_EQ(f.rfind("interface=wlan0\ndriver=madwifi\nbridge=br0\nlogger_syslog=-1\nlogger_syslog_level=2\n", 0), 0u)
      << f;
  EXPECT_NE(f.find("wpa_passphrase=legacy pass\n"), std::string::npos);
  // The custom text is the very end of the file, after an empty line and with no newline added:
  // the five characters are two newlines and "x=1".
  EXPECT_EQ(f.substr(f.size() - 5), "\n\nx=1");
  EXPECT_NE(bed.root.calls().find("exec hostapd -B -P /var/run/wlan0_hostapd.pid -dd -f /tmp/wlan0_debug "
                                  "/tmp/wlan0_hostap.conf"),
            std::string::npos);
}

TEST_F(LegacyRadio, RadiusDaemonOrEncryptionOff) {
  bed.set({{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1812"},
           {"wlan0_radius_key", "k"}, {"wlan0_radmactype", "2"}});
  EXPECT_EQ(nrv::wl::setup_legacy_security("wlan0"), 0);
  EXPECT_NE(bed.root.calls().find("exec wrt-radauth -n3 wlan0 10.0.0.2 1812 k 1 1 0"), std::string::npos)
      << bed.root.calls();
  // The RADIUS settings are still in the store; the akm value alone selects the path.
  bed.set({{"wlan0_akm", "disabled"}});
  EXPECT_EQ(nrv::wl::setup_legacy_security("wlan0"), 0);
  EXPECT_NE(bed.root.calls().find("exec iwconfig wlan0 key off"), std::string::npos);
}

// The older family's interface beacons open until hostapd sets its keys:
// without them it goes down.
TEST_F(LegacyRadio, ARefusedKeyTakesTheAccessPointDown) {
  for (const char* psk : {"short", ""}) {
    // Empties the call log, so that the second pass cannot succeed on the calls of the first.
    bed.root.write("/.calls", "");
    bed.set({{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", psk}});
    EXPECT_EQ(nrv::wl::setup_legacy_security("wlan0"), -1);
    EXPECT_FALSE(bed.root.exists("/tmp/wlan0_hostap.conf"));
    // No command of any kind may run, which also rules out "key off", the call that would leave
    // the radio open.
    EXPECT_EQ(bed.root.calls().find("exec"), std::string::npos) << bed.root.calls();
    EXPECT_NE(bed.root.calls().find("ip link set dev wlan0 down"), std::string::npos) << bed.root.calls();
  }
}

TEST_F(LegacyRadio, OnlyAHostapdIsStopped) {
  // The pid file names a live process that is not a hostapd. If launch_hostapd stopped it
  // regardless, this test would end there.
  bed.root.write("/var/run/wlan0_hostapd.pid", std::to_string(getpid()) + "\n");
  EXPECT_EQ(nrv::wl::launch_hostapd("/tmp/x.conf", "wlan0"), 0);  // this test process lives on
  EXPECT_NE(bed.root.calls().find("exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/x.conf"), std::string::npos);
}

}  // namespace

namespace {

// The built-in defaults and the writers' own defaults agree: a store seeded
// from data/defaults.txt gives the same file as an empty one.
TEST(ApDefaults, BuiltInDefaultsGiveTheSameFile) {
  // Each store lives in a bed of its own block, so the first is gone before the second is filled.
  std::string empty_store, seeded;
  {
    twl::ApBed bed;
    bed.set({{"wlan0_wpa_psk", "the factory passphrase"}});
    empty_store = bed.run().out.text;
  }
  {
    twl::ApBed bed;
    {
      nrv::NvramBatch batch;
      for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i)
        nvram_set(nrv_builtin_defaults[i].key, nrv_builtin_defaults[i].value);
    }
    // Set after the defaults, so that a default for the same key cannot replace it.
    nvram_set("wlan0_wpa_psk", "the factory passphrase");
    nrv::wl::ApRun run = bed.run();
    seeded = run.out.text;
    // Two files that both lack a refused BSS would also be equal; this rules that out.
    EXPECT_TRUE(run.out.refused.empty());
  }
  EXPECT_EQ(seeded, empty_store);
}

}  // namespace
