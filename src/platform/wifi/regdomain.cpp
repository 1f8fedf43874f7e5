// Regulatory domain names as the settings store them, and their ISO codes.
#include "platform/wifi/radio_info.h"

namespace nrv::wifi {
namespace {

// Both members point to string literals, which live as long as the program, so a code can be
// handed out without copying.
struct Country {
  const char* name;
  const char* iso;
};
// The search does not rely on the alphabetical order, so a new row works anywhere. The name must
// be spelled exactly as the setting holds it, in capitals with underscores; if a name were entered
// twice, the first row would win.
constexpr Country kCountries[] = {
    {"ALBANIA", "AL"},        {"ALGERIA", "DZ"},       {"ARGENTINA", "AR"},    {"ARMENIA", "AM"},
    {"AUSTRALIA", "AU"},      {"AUSTRIA", "AT"},       {"AZERBAIJAN", "AZ"},   {"BAHRAIN", "BH"},
    {"BANGLADESH", "BD"},     {"BELARUS", "BY"},       {"BELGIUM", "BE"},      {"BOLIVIA", "BO"},
    {"BOSNIA_AND_HERZEGOVINA", "BA"}, {"BRAZIL", "BR"}, {"BULGARIA", "BG"},    {"CANADA", "CA"},
    {"CHILE", "CL"},          {"CHINA", "CN"},         {"COLOMBIA", "CO"},     {"COSTA_RICA", "CR"},
    {"CROATIA", "HR"},        {"CYPRUS", "CY"},        {"CZECH_REPUBLIC", "CZ"}, {"DENMARK", "DK"},
    {"DOMINICAN_REPUBLIC", "DO"}, {"ECUADOR", "EC"},   {"EGYPT", "EG"},        {"EL_SALVADOR", "SV"},
    {"ESTONIA", "EE"},        {"FINLAND", "FI"},       {"FRANCE", "FR"},       {"GEORGIA", "GE"},
    {"GERMANY", "DE"},        {"GREECE", "GR"},        {"GUATEMALA", "GT"},    {"HONDURAS", "HN"},
    {"HONG_KONG", "HK"},      {"HUNGARY", "HU"},       {"ICELAND", "IS"},      {"INDIA", "IN"},
    {"INDONESIA", "ID"},      {"IRAN", "IR"},          {"IRELAND", "IE"},      {"ISRAEL", "IL"},
    {"ITALY", "IT"},          {"JAMAICA", "JM"},       {"JAPAN", "JP"},        {"JORDAN", "JO"},
    {"KAZAKHSTAN", "KZ"},     {"KENYA", "KE"},         {"KOREA_REPUBLIC", "KR"}, {"KUWAIT", "KW"},
    {"LATVIA", "LV"},         {"LEBANON", "LB"},       {"LIECHTENSTEIN", "LI"}, {"LITHUANIA", "LT"},
    {"LUXEMBOURG", "LU"},     {"MACAU", "MO"},         {"MALAYSIA", "MY"},     {"MALTA", "MT"},
    {"MEXICO", "MX"},         {"MONACO", "MC"},        {"MOROCCO", "MA"},      {"NETHERLANDS", "NL"},
    {"NEW_ZEALAND", "NZ"},    {"NORWAY", "NO"},        {"OMAN", "OM"},         {"PAKISTAN", "PK"},
    {"PANAMA", "PA"},         {"PERU", "PE"},          {"PHILIPPINES", "PH"},  {"POLAND", "PL"},
    {"PORTUGAL", "PT"},       {"PUERTO_RICO", "PR"},   {"QATAR", "QA"},        {"ROMANIA", "RO"},
    {"RUSSIA", "RU"},         {"SAUDI_ARABIA", "SA"},  {"SERBIA", "RS"},      {"SINGAPORE", "SG"},
    {"SLOVAKIA", "SK"},       {"SLOVENIA", "SI"},      {"SOUTH_AFRICA", "ZA"}, {"SPAIN", "ES"},
    {"SRI_LANKA", "LK"},      {"SWEDEN", "SE"},        {"SWITZERLAND", "CH"},  {"TAIWAN", "TW"},
    {"THAILAND", "TH"},       {"TRINIDAD_AND_TOBAGO", "TT"}, {"TUNISIA", "TN"}, {"TURKEY", "TR"},
    {"UKRAINE", "UA"},        {"UNITED_ARAB_EMIRATES", "AE"}, {"UNITED_KINGDOM", "GB"},
    {"UNITED_STATES", "US"},  {"URUGUAY", "UY"},       {"UZBEKISTAN", "UZ"},   {"VENEZUELA", "VE"},
    {"VIETNAM", "VN"},        {"YEMEN", "YE"},         {"ZIMBABWE", "ZW"},
};

}  // namespace

// Scans the table from the top and returns the code of the first equal name: "GERMANY" gives "DE".
// The result is a static string that the caller must not free.
const char* iso_country(std::string_view regdomain) {
  // Whole names are compared, case included, so "UNITED" or "united_states" finds nothing. The
  // view carries its own length and need not end in a null character.
  for (const auto& c : kCountries)
    if (regdomain == c.name) return c.iso;
  // An empty name ends here too, as no row has one. Callers must test for null before making a
  // std::string of the result.
  return nullptr;
}

}  // namespace nrv::wifi
