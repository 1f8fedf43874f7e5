// Wireless test support: feeding our station files to Debian's stock
// wpa_supplicant with the "none" driver (no radio needed) and reading back
// what it parsed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nrv::test::supplicant {

// Network fields of a firmware build that the stock wpa_supplicant 2.10
// does not know; stock() drops exactly these lines.
extern const std::vector<std::string> kVendorOnly;

bool available();  // wpa_supplicant and wpa_cli are installed

// The file as the stock program takes it: the vendor fields dropped and the
// certificate paths moved under `root`.
std::string stock(const std::string& text, const std::string& root);

// A field to read back: of network `network` (0, 1, ...), or of the global
// part when `network` is -1.
struct Query {
  int network;
  std::string field;
};
struct Run {
  bool parsed = false;  // the supplicant read the file and runs
  std::string out;      // what it printed
  int networks = 0;
  // Each queried field as in a file (strings quoted): get_network, and for
  // the secrets it hides (and the global part) what save_config writes.
  std::vector<std::string> values;
};
// Starts `wpa_supplicant -B -D none -i lo` on the (already stock) text with
// its control socket in a scratch folder, reads the fields back and stops it.
Run run(const std::string& text, const std::vector<Query>& queries = {});

}  // namespace nrv::test::supplicant
