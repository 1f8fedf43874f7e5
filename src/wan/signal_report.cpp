// The signal report of a QMI modem, a JSON object read with json-c.
#include <json-c/json.h>

#include <cstdio>
#include <memory>
#include <string>

#include "wan/modem.h"

namespace nrv::wan {
namespace {

// Only scalars become text: true gives "1", and the double -10.5 gives "-10.500000". Null, arrays
// and objects give none, as if the key were absent.
std::optional<std::string> as_text(json_object* v) {
  switch (json_object_get_type(v)) {
    case json_type_boolean:
      return std::to_string(json_object_get_boolean(v) ? 1 : 0);
    case json_type_int:
      return std::to_string(json_object_get_int64(v));
    case json_type_double: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%f", json_object_get_double(v));
      return std::string(buf);
    }
    case json_type_string:
      // The explicit length keeps a string whole even if it contains a NUL.
      return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
    default:
      return std::nullopt;
  }
}

}  // namespace

// Input that does not parse to a complete object yields an empty report. Each value is copied into
// the report, because the json-c objects are released when `root` goes out of scope.
SignalReport parse_signal_report(std::string_view json) {
  SignalReport r;
  std::unique_ptr<json_tokener, void (*)(json_tokener*)> tok(json_tokener_new(), json_tokener_free);
  if (!tok) return r;
  std::unique_ptr<json_object, int (*)(json_object*)> root(
      json_tokener_parse_ex(tok.get(), json.data(), static_cast<int>(json.size())), json_object_put);
  if (!root || !json_object_is_type(root.get(), json_type_object)) return r;
  json_object_object_foreach(root.get(), key, value) {
    const std::string_view k = key;
    if (k == "rssi")
      r.rssi = as_text(value);
    else if (k == "rsrq")
      r.rsrq = as_text(value);
    else if (k == "type")
      r.type = as_text(value);
  }
  return r;
}

// RSSI is required: a report with RSRQ alone gives none. With both, the text reads like "RSSI: -67
// / RSRQ: -10".
std::optional<std::string> signal_text(const SignalReport& r) {
  if (!r.rssi) return std::nullopt;
  std::string t = "RSSI: " + *r.rssi;
  if (r.rsrq) t += " / RSRQ: " + *r.rsrq;
  return t;
}

}  // namespace nrv::wan
