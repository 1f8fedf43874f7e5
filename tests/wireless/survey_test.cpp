// The site survey from its inputs to its file. Each case under survey/ is
// what the kernel would answer: the channel survey and the scan results as
// nl80211 attributes (built into real netlink messages here and read back by
// the transport's parsers) with the information elements as bytes; the
// records are decoded, written into the 63,488-byte table and read back at
// their offsets, and the console line is compared. The same tests run on
// the big-endian build: the table holds the machine's own byte order, the
// air's little-endian fields decode to the same values.
#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "platform/wifi/nl80211_msg.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "wireless/survey.h"

namespace {

namespace sv = nrv::wl::survey;
using nrv::wifi::ScanBss;
using nrv::wifi::SurveyInfo;

// One [bss] block of a case file. The two flags are set by the first byte line of a section, so a
// heading with no bytes under it leaves its attribute out of the message.
struct BssCase {
  std::map<std::string, std::string> attrs;
  std::string ies, beacon_ies;
  bool has_ies = false, has_beacon_ies = false;
  // A vector keeps the checks in file order and lets a key be listed twice; in attrs the later
  // value of a repeated key wins.
  std::vector<std::pair<std::string, std::string>> expect;
  std::string line;
};

// Survey numbers are held as long long, so a negative noise and the 64-bit times pass through the
// same map.
struct SurveyCase {
  std::string name;
  std::vector<std::map<std::string, long long>> survey;
  std::vector<BssCase> bss;
};

std::string hex_bytes(const std::string& line) {
  std::string out;
  // Without a '#', find gives npos and the whole line is kept. "30 02 # note" yields two bytes.
  std::istringstream in(line.substr(0, line.find('#')));
  // A word that does not start as a hex number makes stoi throw, so a mistyped case fails rather
  // than being shortened.
  for (std::string b; in >> b;) out += static_cast<char>(std::stoi(b, nullptr, 16));
  return out;
}

// "\n", "\\" and "\xNN" in an expected value.
std::string unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
    } else if (v[i + 1] == 'n') {
      out += '\n', ++i;
    } else if (v[i + 1] == 'x' && i + 3 < v.size()) {
      // Both digits must be there, which i + 3 < size checks. In "\x41b" the digits "41" give 'A',
      // i moves to 3, and the loop's own step lands on 'b'.
      out += static_cast<char>(std::stoi(v.substr(i + 2, 2), nullptr, 16)), i += 3;
    } else {
      // Another escaped character stands for itself, which covers "\\". A cut-off "\x4" also ends
      // here and gives "x4".
      out += v[++i];
    }
  }
  return out;
}

// A small state machine: a heading line selects the section, and the lines after it go there. All
// sections but [survey] fill the network added last, so [bss] has to come before its [elements],
// [expect] and [line].
SurveyCase read_case(const std::string& path) {
  SurveyCase c;
  c.name = std::filesystem::path(path).stem().string();
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    static const std::set<std::string> kSections = {"[survey]", "[bss]", "[elements]", "[beacon elements]",
                                                     "[expect]", "[line]"};
    // The whole line must equal a heading; with a trailing space it would be taken as content of
    // the section before.
    if (kSections.count(line)) {
      section = line;
      if (section == "[bss]") c.bss.emplace_back();
      continue;
    }
    // Tested before blank lines and '#' are skipped, because the expected console text is kept
    // verbatim. A blank line under [line] therefore becomes part of the expectation, and the
    // newline getline removed is put back.
    if (section == "[line]") {
      c.bss.back().line += line + "\n";
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (section == "[survey]") {
      std::map<std::string, long long> s;
      std::istringstream words(line);
      // One line is one channel: "freq=2412 noise=-95" becomes two map entries. A word without a
      // number after '=' makes stoll throw.
      for (std::string w; words >> w;) s[w.substr(0, w.find('='))] = std::stoll(w.substr(w.find('=') + 1));
      c.survey.push_back(s);
    } else if (section == "[elements]") {
      // Lines add up, so an element may be spread over several of them, each with its own remark.
      c.bss.back().ies += hex_bytes(line);
      c.bss.back().has_ies = true;
    } else if (section == "[beacon elements]") {
      c.bss.back().beacon_ies += hex_bytes(line);
      c.bss.back().has_beacon_ies = true;
    } else {
      // Split at the first '=' alone, so a value may hold more of them.
      auto eq = line.find('=');
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (section == "[bss]") c.bss.back().attrs[k] = v;
      else if (section == "[expect]") c.bss.back().expect.emplace_back(k, v);
    }
  }
  return c;
}

// Lets unique_ptr release a message with libnl's own call, also when an ASSERT leaves the test
// early.
struct MsgFree {
  void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using Msg = std::unique_ptr<nl_msg, MsgFree>;

// Given to the builders directly instead of being looked up, so messages are built and parsed
// without asking the kernel.
constexpr int kFamily = 0x1c;

// Starts a message shaped like one part of a dump reply: generic netlink header, NLM_F_MULTI and
// the interface index. The caller owns it and appends the nested attribute that matters to its
// test.
Msg reply(uint8_t cmd) {
  Msg m(nlmsg_alloc());
  genlmsg_put(m.get(), 0, 0, kFamily, 0, NLM_F_MULTI, cmd, 0);
  nla_put_u32(m.get(), NL80211_ATTR_IFINDEX, 3);
  return m;
}

// Turns one [survey] line into a reply. A key missing from the line leaves its attribute out, so
// cases can cover drivers that report less; "freq" is required, as at() throws without it.
Msg survey_reply(const std::map<std::string, long long>& s) {
  Msg m = reply(NL80211_CMD_NEW_SURVEY_RESULTS);
  nlattr* n = nla_nest_start(m.get(), NL80211_ATTR_SURVEY_INFO);
  nla_put_u32(m.get(), NL80211_SURVEY_INFO_FREQUENCY, static_cast<uint32_t>(s.at("freq")));
  // The attribute is a single byte, so -95 travels as 161 and the parser has to restore the sign.
  if (s.count("noise")) nla_put_u8(m.get(), NL80211_SURVEY_INFO_NOISE, static_cast<uint8_t>(s.at("noise")));
  if (s.count("active")) nla_put_u64(m.get(), NL80211_SURVEY_INFO_TIME, static_cast<uint64_t>(s.at("active")));
  if (s.count("busy")) nla_put_u64(m.get(), NL80211_SURVEY_INFO_TIME_BUSY, static_cast<uint64_t>(s.at("busy")));
  // Ending the nest writes its final length; until then the attributes put so far are not covered
  // by the outer one.
  nla_nest_end(m.get(), n);
  return m;
}

// Turns one [bss] block into a reply. bssid, freq, beacon, capability and signal must all be in
// the block, since at() throws for a missing key; the two element attributes are optional.
Msg scan_reply(const BssCase& b) {
  Msg m = reply(NL80211_CMD_NEW_SCAN_RESULTS);
  nlattr* n = nla_nest_start(m.get(), NL80211_ATTR_BSS);
  // "%x" stores an unsigned int, so the six parts are read wide and then narrowed to bytes.
  unsigned mac[6];
  std::sscanf(b.attrs.at("bssid").c_str(), "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]);
  uint8_t bssid[6];
  for (int i = 0; i < 6; ++i) bssid[i] = static_cast<uint8_t>(mac[i]);
  nla_put(m.get(), NL80211_BSS_BSSID, 6, bssid);
  nla_put_u32(m.get(), NL80211_BSS_FREQUENCY, static_cast<uint32_t>(std::stoul(b.attrs.at("freq"))));
  nla_put_u16(m.get(), NL80211_BSS_BEACON_INTERVAL, static_cast<uint16_t>(std::stoul(b.attrs.at("beacon"))));
  nla_put_u16(m.get(), NL80211_BSS_CAPABILITY, static_cast<uint16_t>(std::stoul(b.attrs.at("capability"), nullptr, 16)));
  // In hundredths of a dBm and signed: -4500 is -45 dBm, carried as its two's complement in an
  // unsigned attribute.
  nla_put_u32(m.get(), NL80211_BSS_SIGNAL_MBM, static_cast<uint32_t>(std::stoi(b.attrs.at("signal"))));
  // Goes by the flag and not by the length, keeping "no such attribute" a choice of the case file.
  if (b.has_ies) nla_put(m.get(), NL80211_BSS_INFORMATION_ELEMENTS, static_cast<int>(b.ies.size()), b.ies.data());
  if (b.has_beacon_ies) nla_put(m.get(), NL80211_BSS_BEACON_IES, static_cast<int>(b.beacon_ies.size()), b.beacon_ies.data());
  nla_nest_end(m.get(), n);
  return m;
}

// Gives a decoded field as the text a case file writes, so one string comparison serves them all.
// channel and capability are four hex digits, ext is two, and the numbers are decimal.
std::string field(const sv::Record& r, const std::string& k) {
  auto hex4 = [](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04x", v);
    return std::string(b);
  };
  auto hex2 = [](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v);
    return std::string(b);
  };
  if (k == "ssid") return r.ssid;
  if (k == "bssid") return r.bssid;
  if (k == "channel") return hex4(r.channel);
  if (k == "frequency") return std::to_string(r.frequency);
  if (k == "rssi") return std::to_string(r.rssi);
  if (k == "noise") return std::to_string(r.noise);
  if (k == "beacon") return std::to_string(r.beacon);
  if (k == "capability") return hex4(r.capability);
  if (k == "ext") return hex2(r.ext);
  if (k == "enc") return r.enc;
  if (k == "rate") return std::to_string(r.rate);
  if (k == "dtim") return std::to_string(r.dtim);
  if (k == "active") return std::to_string(r.active);
  if (k == "busy") return std::to_string(r.busy);
  if (k == "numsta") return std::to_string(r.numsta);
  if (k == "name") return r.name;
  // A misspelt key in a case file fails its comparison and shows the name in the failure message.
  return "unknown field " + k;
}

std::vector<std::string> case_files() {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/wireless/survey"))
    if (e.path().extension() == ".txt") out.push_back(e.path().string());
  // Directory order is unspecified; sorting keeps the order of the tests the same on all machines.
  std::sort(out.begin(), out.end());
  return out;
}

class SurveyCases : public ::testing::TestWithParam<std::string> {};

// Takes the path in the order of the real survey: channel replies first, since every scan record
// is made with the full survey list at hand, then the scan replies, the table, and the records
// read back from it.
TEST_P(SurveyCases, AttributesAndElementsToTheFile) {
  SurveyCase c = read_case(GetParam());
  ASSERT_FALSE(c.bss.empty()) << c.name;
  std::vector<SurveyInfo> survey;
  for (const auto& s : c.survey) {
    Msg m = survey_reply(s);
    auto info = nrv::wifi::parse_survey_reply(nlmsg_hdr(m.get()));
    ASSERT_TRUE(info) << c.name;
    survey.push_back(*info);
  }
  std::vector<sv::Record> records;
  for (const auto& b : c.bss) {
    Msg m = scan_reply(b);
    ScanBss bss;
    ASSERT_EQ(nrv::wifi::parse_scan_reply(nlmsg_hdr(m.get()), bss), nrv::wifi::ScanReply::kOk) << c.name;
    records.push_back(sv::record_from_scan(bss, survey));
  }
  // With true the unused records carry a station count of -1; with false, as the offset test below
  // shows, they are all zero.
  std::string table = sv::encode_table(records, true);
  // 256 records of 248 bytes. An ASSERT, because the reads below rely on a whole table.
  ASSERT_EQ(table.size(), 63488u);
  for (size_t i = 0; i < c.bss.size(); ++i) {
    sv::Record back = sv::decode_record(table, i);
    for (const auto& [k, v] : c.bss[i].expect) {
      EXPECT_EQ(field(back, k), unescape(v)) << c.name << " bss " << i << " " << k;
    }
    // The console line is optional in a case; without a [line] section just the fields are
    // compared.
    if (!c.bss[i].line.empty()) {
      EXPECT_EQ(sv::survey_line(i, back, false), c.bss[i].line) << c.name;
    }
  }
  // The records after them are empty, with an unknown station count.
  for (size_t i = c.bss.size(); i < sv::kRecords; ++i) {
    sv::Record r = sv::decode_record(table, i);
    // Stops at the first bad record instead of reporting up to 255 of them.
    ASSERT_TRUE(r.frequency == 0 && r.ssid.empty() && r.bssid.empty() && r.numsta == -1) << c.name << " " << i;
  }
}

// The file's stem becomes the test's name, and googletest accepts letters, digits and underscores
// there, so a case file must be named with these alone.
INSTANTIATE_TEST_SUITE_P(Files, SurveyCases, ::testing::ValuesIn(case_files()),
                         [](const auto& info) { return std::filesystem::path(info.param).stem().string(); });

// Every field at its offset, in this machine's byte order, read here
// without the table's own reader.
TEST(SurveyTable, EveryFieldAtItsOffset) {
  // The values differ from field to field, and the 64-bit ones from byte to byte, so a swapped or
  // shifted field shows. The texts are as long as their fields allow: 32, 17, 127 and 15
  // characters before the NUL.
  sv::Record r;
  r.ssid = std::string(32, 's');
  r.bssid = "02:11:22:33:44:55";
  r.channel = 0x3124;
  r.frequency = 5180;
  r.rssi = -45;
  r.noise = -97;
  r.beacon = 100;
  r.capability = 0x0431;
  r.ext = 0x4e;
  r.enc = std::string(127, 'e');
  r.rate = 600;
  r.dtim = 3;
  r.active = 0x0102030405060708ULL;
  r.busy = 0x1112131415161718ULL;
  r.numsta = -2;
  r.name = std::string(15, 'n');
  // Two equal records, so that reading the second also proves the 248-byte step between them.
  std::string t = sv::encode_table({r, r}, true);
  ASSERT_EQ(t.size(), 256u * 248u);
  const char* rec = t.data() + 248;  // the second record
  // Copies the bytes out, as a char buffer may not be read through a pointer to a wider type.
  auto u16 = [&](size_t off) {
    uint16_t v;
    std::memcpy(&v, rec + off, 2);
    return v;
  };
  auto u32 = [&](size_t off) {
    uint32_t v;
    std::memcpy(&v, rec + off, 4);
    return v;
  };
  auto u64 = [&](size_t off) {
    uint64_t v;
    std::memcpy(&v, rec + off, 8);
    return v;
  };
  EXPECT_EQ(std::string(rec, 33), std::string(32, 's') + '\0');
  EXPECT_EQ(std::string(rec + 33, 18), std::string("02:11:22:33:44:55") + '\0');
  // Padding: 33 + 18 = 51, and the 16-bit channel starts at the even offset 52.
  EXPECT_EQ(rec[51], 0);
  EXPECT_EQ(u16(52), 0x3124);
  // The low byte of 0x3124 is 0x24 = 36. It lies at 52 on a little-endian machine and at 53 on a
  // big-endian one.
  EXPECT_EQ(static_cast<uint8_t>(rec[52 + (std::endian::native == std::endian::little ? 0 : 1)]), 36);
  EXPECT_EQ(u16(54), 5180);
  EXPECT_EQ(static_cast<int16_t>(u16(56)), -45);
  EXPECT_EQ(static_cast<int16_t>(u16(58)), -97);
  EXPECT_EQ(u16(60), 100);
  EXPECT_EQ(u16(62), 0x0431);
  // Stored as 16 bits though the value fits in one; a byte-wide store would read differently on a
  // big-endian machine.
  EXPECT_EQ(u16(64), 0x4e);
  EXPECT_EQ(std::string(rec + 66, 128), std::string(127, 'e') + '\0');
  // Padding again: enc ends at 66 + 128 = 194, and the 32-bit rate needs a multiple of four.
  EXPECT_EQ(u16(194), 0);
  EXPECT_EQ(u32(196), 600u);
  EXPECT_EQ(rec[200], 3);
  // dtim is one byte, and seven zero bytes bring the 64-bit times to 208, a multiple of eight.
  EXPECT_EQ(std::string(rec + 201, 7), std::string(7, '\0'));
  EXPECT_EQ(u64(208), 0x0102030405060708ULL);
  EXPECT_EQ(u64(216), 0x1112131415161718ULL);
  EXPECT_EQ(static_cast<int16_t>(u16(224)), -2);
  EXPECT_EQ(std::string(rec + 226, 16), std::string(15, 'n') + '\0');
  // 226 + 16 = 242; six more bytes make 248 = 31 * 8, which keeps the times of the next record
  // aligned too.
  EXPECT_EQ(std::string(rec + 242, 6), std::string(6, '\0'));
  // Text longer than its field is cut to it, always ending in a NUL.
  r.ssid = std::string(40, 'x');
  r.enc = std::string(200, 'y');
  r.name = std::string(30, 'z');
  t = sv::encode_table({r}, false);
  EXPECT_EQ(t[31], 'x');
  EXPECT_EQ(t[32], '\0');
  EXPECT_EQ(t[33], '0');  // the BSSID begins
  EXPECT_EQ(t[66 + 127], '\0');
  EXPECT_EQ(t[226 + 15], '\0');
  // The older family's unused records are all zero.
  EXPECT_EQ(t.substr(248), std::string(255 * 248, '\0'));
}

// The enc text stays within its field whatever the sender lists.
TEST(SurveyTable, WordsAreAddedOnceAndBounded) {
  std::string enc;
  sv::add_word(enc, "CCMP");
  sv::add_word(enc, "CCMP");
  // A word may itself contain a space, so repeats have to be found by the whole word and not by
  // its parts.
  sv::add_word(enc, "IEEE 802.1X");
  sv::add_word(enc, "IEEE 802.1X");
  sv::add_word(enc, "");
  EXPECT_EQ(enc, "CCMP IEEE 802.1X");
  // Unbounded, the text would grow to 406 characters; 127 is what the 128-byte field holds beside
  // its NUL.
  for (int i = 0; i < 100; ++i) sv::add_word(enc, "W" + std::to_string(i));
  EXPECT_LE(enc.size(), 127u);
  // A word that does not fit must not leave its separator behind.
  EXPECT_NE(enc.back(), ' ');
}

// The requests the transport sends: one attribute, the interface index,
// under a dump of the nl80211 family.
TEST(SurveyTransport, DumpRequests) {
  for (uint8_t cmd : {uint8_t(NL80211_CMD_GET_SURVEY), uint8_t(NL80211_CMD_GET_SCAN)}) {
    nrv::nl::Request req = nrv::wifi::nl80211_dump_request(kFamily, cmd, 7);
    ASSERT_TRUE(req.ok());
    const nlmsghdr* h = req.message();
    EXPECT_EQ(h->nlmsg_type, kFamily);
    EXPECT_TRUE(h->nlmsg_flags & NLM_F_DUMP);
    // 16 + 4 + 8 = 28 bytes: the two headers and one attribute of 4 header and 4 value bytes. A
    // second attribute would change the length.
    EXPECT_EQ(h->nlmsg_len, NLMSG_HDRLEN + GENL_HDRLEN + nla_total_size(4));
    auto* g = static_cast<const genlmsghdr*>(nlmsg_data(h));
    EXPECT_EQ(g->cmd, cmd);
    const nlattr* a = genlmsg_attrdata(g, 0);
    EXPECT_EQ(genlmsg_attrlen(g, 0), nla_total_size(4));
    EXPECT_EQ(nla_type(a), NL80211_ATTR_IFINDEX);
    EXPECT_EQ(nla_get_u32(a), 7u);
  }
}

// The generic netlink controller of the running kernel: its own family has
// its fixed id, a family it lacks is ENOENT (what the survey reports as
// nl80211 not available).
TEST(SurveyTransport, ControllerResolvesFamilies) {
  if (nrv::test::emulated()) GTEST_SKIP() << "the emulator does not translate generic netlink";
  EXPECT_EQ(nrv::wifi::genl_family("nlctrl"), GENL_ID_CTRL);
  // Cleared first, so that ENOENT below can come from this lookup and not from an earlier call.
  errno = 0;
  EXPECT_EQ(nrv::wifi::genl_family("nrv_nosuch"), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Replies that hold no usable network are told apart and skipped; a
// survey without a frequency is no survey.
TEST(SurveyTransport, RepliesWithoutANetwork) {
  ScanBss b;
  // Holds the interface index but no BSS nest at all.
  Msg none = reply(NL80211_CMD_NEW_SCAN_RESULTS);
  EXPECT_EQ(nrv::wifi::parse_scan_reply(nlmsg_hdr(none.get()), b), nrv::wifi::ScanReply::kNoBss);

  Msg short_bssid = reply(NL80211_CMD_NEW_SCAN_RESULTS);
  nlattr* n = nla_nest_start(short_bssid.get(), NL80211_ATTR_BSS);
  // Present but three bytes long: malformed, which is told apart from a BSSID that is absent, as
  // tested below.
  nla_put(short_bssid.get(), NL80211_BSS_BSSID, 3, "abc");
  nla_nest_end(short_bssid.get(), n);
  EXPECT_EQ(nrv::wifi::parse_scan_reply(nlmsg_hdr(short_bssid.get()), b), nrv::wifi::ScanReply::kMalformed);

  Msg short_freq = reply(NL80211_CMD_NEW_SCAN_RESULTS);
  n = nla_nest_start(short_freq.get(), NL80211_ATTR_BSS);
  nla_put(short_freq.get(), NL80211_BSS_BSSID, 6, "abcdef");
  // One byte where a 32-bit frequency belongs; reading it as such would run past the value.
  nla_put_u8(short_freq.get(), NL80211_BSS_FREQUENCY, 1);
  nla_nest_end(short_freq.get(), n);
  EXPECT_EQ(nrv::wifi::parse_scan_reply(nlmsg_hdr(short_freq.get()), b), nrv::wifi::ScanReply::kMalformed);

  Msg no_bssid = reply(NL80211_CMD_NEW_SCAN_RESULTS);
  n = nla_nest_start(no_bssid.get(), NL80211_ATTR_BSS);
  nla_put_u32(no_bssid.get(), NL80211_BSS_FREQUENCY, 2412);
  nla_nest_end(no_bssid.get(), n);
  EXPECT_EQ(nrv::wifi::parse_scan_reply(nlmsg_hdr(no_bssid.get()), b), nrv::wifi::ScanReply::kNoBssid);

  Msg no_freq = reply(NL80211_CMD_NEW_SURVEY_RESULTS);
  n = nla_nest_start(no_freq.get(), NL80211_ATTR_SURVEY_INFO);
  // A valid noise alone does not make a survey, since without a frequency it belongs to no
  // channel.
  nla_put_u8(no_freq.get(), NL80211_SURVEY_INFO_NOISE, 0xa0);
  nla_nest_end(no_freq.get(), n);
  EXPECT_FALSE(nrv::wifi::parse_survey_reply(nlmsg_hdr(no_freq.get())));
  // Only one of the two times: neither is taken.
  Msg one_time = survey_reply({{"freq", 2412}, {"active", 10}});
  auto s = nrv::wifi::parse_survey_reply(nlmsg_hdr(one_time.get()));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->active || s->busy || s->noise);
}

// The older family's results: 64-byte headers in the driver's byte order,
// the SSID and the elements after them; a damaged entry ends the list.
TEST(SurveyLegacy, EntriesAndADamagedTail) {
  // Builds one entry at fixed offsets with memcpy, which gives the machine's own byte order and
  // copes with odd offsets such as 13 for the BSSID. The first two bytes hold the full entry
  // length, header included: "old-ap" with 17 element bytes gives 64 + 6 + 17 = 87.
  auto entry = [](const std::string& ssid, uint16_t freq, uint8_t noise, uint8_t rssi, const std::string& ies) {
    std::string e(64, '\0');
    uint16_t len = static_cast<uint16_t>(64 + ssid.size() + ies.size());
    std::memcpy(&e[0], &len, 2);
    std::memcpy(&e[2], &freq, 2);
    e[6] = static_cast<char>(noise);
    e[7] = static_cast<char>(rssi);
    uint16_t cap = 0x0411;
    std::memcpy(&e[10], &cap, 2);
    const unsigned char mac[6] = {0x00, 0x0c, 0x42, 0xab, 0xcd, 0xef};
    std::memcpy(&e[13], mac, 6);
    e[19] = 12;
    // The SSID and element lengths in the header tell the reader where one ends and the other
    // begins in the tail.
    e[35] = static_cast<char>(ssid.size());
    uint16_t ie_len = static_cast<uint16_t>(ies.size());
    std::memcpy(&e[36], &ie_len, 2);
    uint64_t active = 900, busy = 300;
    std::memcpy(&e[48], &active, 8);
    std::memcpy(&e[56], &busy, 8);
    return e + ssid + ies;
  };
  // Explicit lengths, as the bytes contain NULs that would end a plain literal. The three elements
  // are RSN (0x30) and two vendor ones (0xdd), and give WPA2, WPA and MTIK in that order.
  const std::string ies = std::string("\x30\x02\x01\x00", 4) + std::string("\xdd\x04\x00\x50\xf2\x01", 6) +
                          std::string("\xdd\x05\x00\x0c\x42\x00\x00", 7);
  std::string results = entry("old-ap", 2437, 0, 40, ies) + entry("second", 5180, 160, 20, "");
  // Read as 2 on a little-endian machine, less than the header itself, and as 512 on a big-endian
  // one, more than the 72 bytes left. Both end the list, and the two entries before it are kept.
  std::string damaged = results + std::string("\x02\x00", 2) + std::string(70, 'x');  // length 2
  auto recs = sv::decode_legacy_results(damaged);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].ssid, "old-ap");
  EXPECT_EQ(recs[0].bssid, "00:0c:42:ab:cd:ef");
  // (2437 - 2407) / 5 = 6; for the second entry (5180 - 5000) / 5 = 36.
  EXPECT_EQ(recs[0].channel, 6);
  // A noise byte of 0 means none was reported and -95 is taken. The rssi byte counts up from the
  // noise: -95 + 40 = -55.
  EXPECT_EQ(recs[0].noise, -95);
  EXPECT_EQ(recs[0].rssi, -55);
  EXPECT_EQ(recs[0].rate, 12u);
  EXPECT_EQ(recs[0].enc, "WPA2 WPA MTIK");
  // A noise byte that is set is a signed value: 160 - 256 = -96, and with 20 above it the signal
  // is -76.
  EXPECT_EQ(recs[1].noise, 160 - 256);
  EXPECT_EQ(recs[1].rssi, 160 - 256 + 20);
  EXPECT_EQ(recs[1].channel, 36);
  EXPECT_EQ(sv::survey_line(0, recs[0], true),
            "[ 0] SSID[              old-ap] BSSID[00:0c:42:ab:cd:ef] channel[ 6] frequency[2437] rssi[-55] noise[-95] "
            "active[900] busy[300] quality[67] beacon[0] cap[411] dtim[0] rate[12] enc[WPA2 WPA MTIK]\n");
  // An entry claiming more than is there, and one of length 0, end it too.
  EXPECT_TRUE(sv::decode_legacy_results(std::string("\xff\x7f", 2) + std::string(100, '\0')).empty());
  // A length of 0 would never move on to a next entry, so it has to stop the loop.
  EXPECT_TRUE(sv::decode_legacy_results(std::string(200, '\0')).empty());
}

// `service site_survey main`: the interface is checked and given to iw as
// an argument; without nl80211 (this kernel has no wireless) the table is
// still written whole, all empty.
TEST(SiteSurvey, ScanOfACheckedInterfaceWritesTheWholeTable) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  nrv::test::TempRoot root;
  root.write("/bin/iw", "#!/bin/sh\necho \"iw $*\" >> \"$NRV_ROOT/cmds.log\"\n", 0755);
  root.write("/bin/iwlist", "#!/bin/sh\necho \"iwlist $*\" >> \"$NRV_ROOT/cmds.log\"\n", 0755);
  // Old content that must be replaced in full, not kept or written over in part.
  root.write("/tmp/site_survey", "the last scan");
  std::map<std::string, std::string> env{{"NRV_ROOT", root.path()},
                                         {"PATH", root.path() + "/bin:" + std::string(std::getenv("PATH"))}};
  EXPECT_IN_NETNS([&] {
    // A veth end named wlan0 passes as an existing interface but has no radio behind it.
    nrv::test::sh("ip link add wlan0 type veth peer name wlan0p");
    auto r = nrv::test::run_service({"site_survey", "main", "wlan0"}, env);
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(root.read("/cmds.log"), "iw dev wlan0 scan\n");
    std::string table = root.read("/tmp/site_survey");
    NS_CHECK_EQ(table.size(), 63488u);
    NS_CHECK_EQ(sv::decode_record(table, 0).numsta, -1);
    NS_CHECK_EQ(sv::decode_record(table, 255).numsta, -1);
    NS_CHECK_EQ(sv::decode_record(table, 0).frequency, 0);
    NS_CHECK(root.log().find("site_survey: nl80211 is not available") != std::string::npos);

    // A name that is not an existing interface goes nowhere.
    root.write("/cmds.log", "");
    // Shell text, a well-formed name with no interface, and a word that looks like an option: each
    // must be refused before a command is run.
    for (const char* bad : {"wlan0;reboot", "wlan9", "-h"}) {
      r = nrv::test::run_service({"site_survey", "main", bad}, env);
      NS_CHECK(r.status != 0);
    }
    NS_CHECK_EQ(root.read("/cmds.log"), "");
    // The refused runs leave a table of full size behind.
    NS_CHECK_EQ(root.read("/tmp/site_survey").size(), 63488u);

    // A radio of the older family whose driver gives no results.
    root.write("/etc/radios/wlan0", "chip=legacy\n");
    // No interface is named here, and the log shows that wlan0 was used, through iwlist rather
    // than iw.
    r = nrv::test::run_service({"site_survey", "main"}, env);
    NS_CHECK(r.status != 0);
    NS_CHECK(r.err.find("unable to get scan results") != std::string::npos);
    NS_CHECK_EQ(root.read("/cmds.log"), "iwlist wlan0 scan\n");
  });
}

}  // namespace
