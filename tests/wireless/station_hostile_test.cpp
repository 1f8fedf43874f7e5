// Hostile settings in the station file: a newline or a quote in every value
// that reaches it. No line may begin with the injected text, and either the
// stock supplicant reads back exactly the input or the station is refused
// (no file, a log line naming the key, never open). No secret reaches the
// log. Certificates are private.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "store/defaults.h"
#include "support/ap_fixture.h"
#include "support/supplicant_check.h"
#include "text/text.h"
#include "wireless/station.h"

namespace {

namespace twl = nrv::test::wl;
namespace sup = nrv::test::supplicant;

using Settings = std::vector<std::pair<std::string, std::string>>;

// The bases are stations that lack nothing but the hostile value, so a refusal can be put down to
// that value. They stand above cases(), and kPsk2 above kBgscan, which copies it while the file's
// constants are being initialized.
const Settings kPsk2 = {{"wlan0_mode", "sta"}, {"wlan0_ssid", "home"}, {"wlan0_akm", "psk2"},
                        {"wlan0_wpa_psk", "a fine passphrase"}};
const Settings kSae = {{"wlan0_mode", "sta"}, {"wlan0_ssid", "home"}, {"wlan0_akm", "psk3"},
                       {"wlan0_sae_key", "sae password"}};
const Settings kPeap = {{"wlan0_mode", "sta"}, {"wlan0_ssid", "office"}, {"wlan0_akm", "wpa2 peap"},
                        {"wlan0_ccmp", "1"}, {"wlan0_peap8021xuser", "alice"}, {"wlan0_peap8021xpasswd", "pw"}};
const Settings kTls = {{"wlan0_mode", "sta"}, {"wlan0_ssid", "office"}, {"wlan0_akm", "tls"},
                       {"wlan0_tls8021xuser", "dev"}};
const Settings kIbss = {{"wlan0_mode", "infra"}, {"wlan0_ssid", "cell"}, {"wlan0_akm", "disabled"},
                        {"wlan0_channel", "2412"}};
const Settings kMesh = {{"wlan0_mode", "mesh"}, {"wlan0_ssid", "mesh"}, {"wlan0_akm", "psk3"},
                        {"wlan0_sae_key", "mesh pw"}, {"wlan0_channel", "2412"}};
// Takes the base by value, so the shared constant it is called with stays unchanged.
Settings with(Settings base, const Settings& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}
const Settings kBgscan = with(kPsk2, {{"wlan0_bgscan_mode", "simple"}});
const Settings kWep = {{"wlan0_mode", "sta"}, {"wlan0_ssid", "old"}, {"wlan0_akm", "wep"},
                       {"wlan0_key1", "0102030405"}};

struct Hostile {
  const char* name;
  Settings base;
  std::string key, value;
  // Passed to sta_env_from_system; set for the cases that run the interface as an ad hoc cell.
  bool ibss;
  // Null means that the value must be refused; the test chooses its whole second half by this.
  const char* field;  // what the supplicant reads it into when it is taken
  // Not always the input itself: channel_newline is taken, and the supplicant then has to report
  // frequency 0.
  std::string readback;  // what it reads back then
};

std::string hex(const std::string& s) {
  std::string out;
  // The loop goes over unsigned char because a signed char of 0x80 or more would widen to a
  // negative int and print as eight digits. "ü" in UTF-8 has to give "c3bc", not
  // "ffffffc3ffffffbc".
  for (unsigned char c : s) out += nrv::format("%02x", c);
  return out;
}
// Quotes inside the text are left unescaped, as the readback is expected to show them: p"w becomes
// "p"w".
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

const std::vector<Hostile>& cases() {
  // The readback expects hex for the SSID with a newline and for the identity outside ASCII, and
  // quoted text for values that hold only a quote. A new case needs a name of letters, digits and
  // underscores, since that name becomes the test's name.
  static const std::vector<Hostile> c = {
      {"ssid_newline", kPsk2, "wlan0_ssid", "home\"\n\tkey_mgmt=NONE", false, "ssid", hex("home\"\n\tkey_mgmt=NONE")},
      {"ssid_quote", kPsk2, "wlan0_ssid", "my \"home\" net", false, "ssid", quoted("my \"home\" net")},
      {"passphrase_newline", kPsk2, "wlan0_wpa_psk", "passphrase\nkey_mgmt=NONE", false, nullptr, ""},
      {"passphrase_quote_newline", kPsk2, "wlan0_wpa_psk", "pass\"\n\tkey_mgmt=NONE", false, nullptr, ""},
      {"passphrase_quote", kPsk2, "wlan0_wpa_psk", "pass\"phrase'", false, "psk", quoted("pass\"phrase'")},
      {"sae_newline", kSae, "wlan0_sae_key", "sae\nkey_mgmt=NONE", false, nullptr, ""},
      {"sae_quote", kSae, "wlan0_sae_key", "sae \"quoted\"", false, "sae_password", quoted("sae \"quoted\"")},
      {"identity_newline", kPeap, "wlan0_peap8021xuser", "alice\"\n\teap=MD5", false, nullptr, ""},
      {"identity_quote", kPeap, "wlan0_peap8021xuser", "ali\"ce", false, "identity", quoted("ali\"ce")},
      {"identity_utf8", kPeap, "wlan0_peap8021xuser", "jürgen", false, "identity", hex("jürgen")},
      {"password_newline", kPeap, "wlan0_peap8021xpasswd", "pw\nphase2=\"auth=PAP\"", false, nullptr, ""},
      {"password_quote", kPeap, "wlan0_peap8021xpasswd", "p\"w", false, "password", quoted("p\"w")},
      {"phase1_newline", kPeap, "wlan0_peap8021xphase1", "peapver=0\"\n\tpassword=\"x", false, nullptr, ""},
      {"phase2_quote", kPeap, "wlan0_peap8021xphase2", "auth=\"MSCHAPV2", false, "phase2",
       quoted("auth=\"MSCHAPV2")},
      {"anon_newline", kPeap, "wlan0_peap8021xanon", "anon\n\teap=MD5", false, nullptr, ""},
      {"addopt_newline", kPeap, "wlan0_peap8021xaddopt", "priority=5\n\teap=MD5", false, nullptr, ""},
      {"key_passwd_newline", kTls, "wlan0_tls8021xpasswd", "k\nca_cert=\"/etc/x\"", false, nullptr, ""},
      {"bssid_newline", kPsk2, "wlan0_bssid", "00:11:22:33:44\n55", false, nullptr, ""},
      {"cellid_newline", kIbss, "wlan0_cellid", "02:00:00:00:00:01\nx", true, nullptr, ""},
      {"eapol_newline", kPsk2, "wlan0_eapol_version", "1\nap_scan=0", false, nullptr, ""},
      {"mesh_fwding_newline", kMesh, "wlan0_mesh_fwding", "1\n\tmode=2", false, nullptr, ""},
      {"bgscan_newline", kBgscan, "wlan0_bgscan_short_int", "30\"\n\tbssid=00:00:00:00:00:01", false, nullptr, ""},
      {"wep_key_newline", kWep, "wlan0_key1", "0102030405\nwep_key1=x", false, nullptr, ""},
      {"channel_newline", kIbss, "wlan0_channel", "2412\n\tmode=2", true, "frequency", "0"},
  };
  return c;
}

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// What an attacker would have the supplicant read as lines of their own:
// each line of the value after the first, and what follows a quote.
std::vector<std::string> injected(const std::string& v) {
  // For the value home", newline, tab, key_mgmt=NONE, the first line leaves nothing after its
  // quote and is dropped, and the second gives "key_mgmt=NONE". For my "home" net the one entry is
  // 'home" net'.
  std::vector<std::string> out;
  std::istringstream in(v);
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    // The start of a value belongs on the key's own line, so of the first line only the part
    // behind its first quote counts as injected.
    if (first) line = line.find('"') == std::string::npos ? "" : line.substr(line.find('"') + 1);
    auto a = line.find_first_not_of(" \t");
    // Empty pieces must be left out: every line begins with the empty string, so one such entry
    // would fail the test on all of them.
    if (a != std::string::npos) out.push_back(line.substr(a));
  }
  return out;
}

class StaHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(StaHostile, NoLineInjectedAndReadBackExactlyOrRefused) {
  const Hostile& h = GetParam();
  twl::ApBed bed;
  bed.set(h.base);
  // Set after the base, so that it takes the place of the value the base gave the same key.
  bed.set({{h.key, h.value}});
  nrv::wl::StaRun run(nrv::wl::sta_env_from_system("wlan0", h.ibss));
  nrv::wl::build_supplicant_conf(run);
  int rc = nrv::wl::commit(run);
  // The text is checked for refused stations as well, so a value must not reach even the text that
  // is never written out.
  const std::string& text = run.out.text;

  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Fields inside a network block may be indented by tabs. Without stripping them an injected
    // line with a tab in front would not be seen as beginning with the injected text.
    auto a = line.find_first_not_of('\t');
    std::string t = a == std::string::npos ? "" : line.substr(a);
    // rfind from position 0 can only match at the start, so this asks whether the line begins with
    // the text. The same text further along a line, inside a value, is allowed.
    for (const auto& i : injected(h.value)) EXPECT_NE(t.rfind(i, 0), 0u) << h.name << ": " << line;
  }
  // The refused half needs no supplicant and returns before the skip, so it is checked on every
  // machine.
  if (!h.field) {
    EXPECT_EQ(rc, -1) << h.name << "\n" << text;
    EXPECT_FALSE(bed.root.exists("/tmp/wlan0_wpa_supplicant.conf")) << h.name;
    EXPECT_NE(bed.root.log().find(h.key), std::string::npos) << h.name << ": the log names the key";
    return;
  }
  ASSERT_EQ(rc, 0) << h.name << "\n" << bed.root.log();
  if (!sup::available()) GTEST_SKIP() << "needs Debian's wpasupplicant";
  // Asks for the field of network 0, the only network the file should hold.
  sup::Run r = sup::run(sup::stock(text, bed.root.path()), {{0, h.field}});
  ASSERT_TRUE(r.parsed) << h.name << "\n" << text << r.out;
  EXPECT_EQ(r.values[0], h.readback) << h.name << "\n" << text;
  // Text that closed the block and opened another would leave the first field right but raise this
  // count.
  EXPECT_EQ(r.networks, 1) << h.name;
}

INSTANTIATE_TEST_SUITE_P(Values, StaHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Secrets, taken or refused, never reach the log.
TEST(StaSecrets, NoSecretInTheLog) {
  twl::ApBed bed;
  bed.set(kPeap);
  // The newline at the end of each secret is what gets both stations refused, so this covers the
  // messages of the refusal path for an EAP password and for a passphrase.
  bed.set({{"wlan0_peap8021xpasswd", "peap-secret-1\n"}, {"wlan0.1_mode", "sta"}, {"wlan0.1_ssid", "x"},
           {"wlan0.1_akm", "psk2"}, {"wlan0.1_wpa_psk", "psk-secret-2\n"}});
  EXPECT_EQ(nrv::wl::write_supplicant_conf("wlan0", false), -1);
  EXPECT_EQ(nrv::wl::write_supplicant_conf("wlan0.1", false), -1);
  std::string log = bed.root.log();
  EXPECT_NE(log.find("wlan0_peap8021xpasswd"), std::string::npos) << log;
  EXPECT_NE(log.find("the station wlan0.1 stays down"), std::string::npos) << log;
  // Searched without the newline, so a secret is found even if the log had dropped or escaped that
  // character.
  for (const char* s : {"peap-secret-1", "psk-secret-2"}) EXPECT_EQ(log.find(s), std::string::npos) << s;
}

int mode_of(const std::string& path) {
  struct stat st {};
  // lstat, not stat: for a link it gives the mode of the link itself, so a link left in place of
  // the folder cannot pass for its target.
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Each certificate setting ends up as one file in the interface's folder: the CA as ca.pem, the
// user certificate as user.pem and the key as user.prv.
const Settings kTlsFiles = {{"wlan0_mode", "sta"},
                            {"wlan0_ssid", "office"},
                            {"wlan0_akm", "tls"},
                            {"wlan0_tls8021xuser", "dev"},
                            {"wlan0_tls8021xca", "CA CERT\n"},
                            {"wlan0_tls8021xpem", "USER CERT\n"},
                            {"wlan0_tls8021xprv", "PRIVATE KEY\n"}};

// The certificate and key files: 0600, whole, in a folder of our own (0700).
TEST(StaCertificates, PrivateFilesInAPrivateFolder) {
  twl::ApBed bed;
  bed.set(kTlsFiles);
  // The tests here expect three results: 1 when the file is written, 0 when there is nothing to
  // write, and -1 when the station is refused.
  ASSERT_EQ(nrv::wl::write_supplicant_conf("wlan0", false), 1) << bed.root.log();
  EXPECT_EQ(mode_of(bed.root.at("/tmp/wlan0")), 0700);
  EXPECT_EQ(mode_of(bed.root.at("/tmp/wlan0_wpa_supplicant.conf")), 0600);
  for (auto [file, content] : std::vector<std::pair<std::string, std::string>>{
           {"ca.pem", "CA CERT\n"}, {"user.pem", "USER CERT\n"}, {"user.prv", "PRIVATE KEY\n"}}) {
    EXPECT_EQ(bed.root.read("/tmp/wlan0/" + file), content) << file;
    EXPECT_EQ(mode_of(bed.root.at("/tmp/wlan0/" + file)), 0600) << file;
  }
  // A second run over a folder someone opened up puts it right.
  chmod(bed.root.at("/tmp/wlan0").c_str(), 0777);
  // The folder and its files exist already, so this run also shows that they do not stop a second
  // write.
  ASSERT_EQ(nrv::wl::write_supplicant_conf("wlan0", false), 1);
  EXPECT_EQ(mode_of(bed.root.at("/tmp/wlan0")), 0700);
}

// A link planted where the folder goes is removed, never followed.
TEST(StaCertificates, APlantedLinkIsNotFollowed) {
  twl::ApBed bed;
  bed.set(kTlsFiles);
  // Gives the link a real folder to point at, with something in it.
  bed.root.write("/elsewhere/keep", "x");
  ASSERT_EQ(symlink(bed.root.at("/elsewhere").c_str(), bed.root.at("/tmp/wlan0").c_str()), 0);
  ASSERT_EQ(nrv::wl::write_supplicant_conf("wlan0", false), 1);
  // The path now has to be a real folder with its own mode; a link still there would show the
  // link's mode.
  EXPECT_EQ(mode_of(bed.root.at("/tmp/wlan0")), 0700);
  EXPECT_FALSE(bed.root.exists("/elsewhere/ca.pem"));
  // Still 0755, so the 0700 meant for the station's folder was not applied through the link.
  EXPECT_EQ(mode_of(bed.root.at("/elsewhere")), 0755);
}

// A folder of another owner is not used: no certificates and no file.
TEST(StaCertificates, AForeignFolderRefusesTheStation) {
  // Handing a folder to another owner takes root.
  if (!nrv::test::can_plant_as_nobody()) GTEST_SKIP() << "needs root outside an emulator to make a folder of another owner";
  twl::ApBed bed;
  bed.set(kTlsFiles);
  ASSERT_EQ(mkdir(bed.root.at("/tmp/wlan0").c_str(), 0777), 0);
  // The test runs as root here, which could write into the folder whoever owns it. The refusal
  // therefore has to come from a check of the owner, not from a failed write.
  ASSERT_EQ(chown(bed.root.at("/tmp/wlan0").c_str(), 65534, 65534), 0);
  EXPECT_EQ(nrv::wl::write_supplicant_conf("wlan0", false), -1);
  EXPECT_FALSE(bed.root.exists("/tmp/wlan0/ca.pem"));
  EXPECT_FALSE(bed.root.exists("/tmp/wlan0_wpa_supplicant.conf"));
}

// Nothing a station knows in the security list: no file written, the one
// there is kept.
TEST(StaFile, AnUnknownSecurityListKeepsThePreviousFile) {
  twl::ApBed bed;
  bed.set({{"wlan0_ssid", "x"}, {"wlan0_akm", "owe"}});
  bed.root.write("/tmp/wlan0_wpa_supplicant.conf", "previous\n", 0600);
  // 0 and not -1: a list without a usable entry counts as nothing to write, not as a refusal.
  EXPECT_EQ(nrv::wl::write_supplicant_conf("wlan0", false), 0);
  EXPECT_EQ(bed.root.read("/tmp/wlan0_wpa_supplicant.conf"), "previous\n");
}

// The built-in defaults and the writer's own defaults agree.
TEST(StaFile, BuiltInDefaultsGiveTheSameFile) {
  // Declared outside the blocks, so that each bed is gone before the next one is made and only the
  // texts are left to compare.
  std::string empty_store, seeded;
  {
    twl::ApBed bed;
    // Sets only the mode and the passphrase; all else has to come from the defaults inside the
    // writer.
    bed.set({{"wlan0_mode", "sta"}, {"wlan0_wpa_psk", "the upstream passphrase"}});
    nrv::wl::StaRun run(nrv::wl::sta_env_from_system("wlan0", false));
    nrv::wl::build_supplicant_conf(run);
    empty_store = run.out.text;
  }
  {
    twl::ApBed bed;
    {
      // The inner block ends the batch before the station's settings are read below.
      nrv::NvramBatch batch;
      for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i)
        nvram_set(nrv_builtin_defaults[i].key, nrv_builtin_defaults[i].value);
      // Comes after the loop, so that these two win over any built-in value for the same keys.
      nvram_set("wlan0_mode", "sta");
      nvram_set("wlan0_wpa_psk", "the upstream passphrase");
    }
    nrv::wl::StaRun run(nrv::wl::sta_env_from_system("wlan0", false));
    nrv::wl::build_supplicant_conf(run);
    // Tells a station refused because of a built-in value apart from one whose text merely
    // differs.
    EXPECT_FALSE(run.refused) << bed.root.log();
    seeded = run.out.text;
  }
  EXPECT_EQ(seeded, empty_store);
}

}  // namespace
