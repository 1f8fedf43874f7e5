/*
 * Parses settings text with json-c and hands its parts out as C++ values. Both for_each_entry and
 * object_values get their tree from parse_whole, own it and release it before returning. The
 * entries a reader receives are borrowed from that tree, so it must copy what it keeps. The field
 * readers share one convention: an absent or null field is no error, a wrong type turns ok false,
 * and none of them sets ok back to true, so a caller can read many fields and test it once.
 */
#include "router/json_list.h"

#include <json-c/json.h>

#include "platform/sys/log.h"

namespace nrv::json {
namespace {

// The JSON value in `text`, or null when it is not one whole value.
json_object* parse_whole(std::string_view text) {
  json_tokener* tok = json_tokener_new();
  if (!tok) return nullptr;
  json_object* root = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
  // The tokener stops after the first value, so the tail is checked too: "[1] " passes and "[1] x"
  // does not. The end position must be read before the tokener is freed.
  const bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                     text.substr(json_tokener_get_parse_end(tok)).find_first_not_of(" \t\r\n") == std::string_view::npos;
  json_tokener_free(tok);
  if (whole) return root;
  // json_object_put accepts null, so a failed parse needs no case of its own, here or in the
  // callers.
  json_object_put(root);
  return nullptr;
}

}  // namespace

void for_each_entry(std::string_view text, const char* tag, const char* key,
                    const std::function<std::string(json_object* entry)>& read) {
  // Returning early keeps a blank setting from being logged as malformed.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  json_object* root = parse_whole(text);
  if (!root || !json_object_is_type(root, json_type_array)) {
    nrv_loginfo(tag, "%s: not a JSON list, read as empty", key);
    json_object_put(root);
    return;
  }
  const size_t n = json_object_array_length(root);
  for (size_t i = 0; i < n; ++i) {
    json_object* e = json_object_array_get_idx(root, i);
    // The reader sees objects only; a refused entry is logged, counted from 1, and the walk goes
    // on.
    std::string why = json_object_is_type(e, json_type_object) ? read(e) : "not an object";
    if (!why.empty()) nrv_loginfo(tag, "%s: entry %zu refused: %s", key, i + 1, why.c_str());
  }
  json_object_put(root);
}

std::optional<std::string> text(json_object* entry, const char* field, bool& ok) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(entry, field, &v) || json_object_is_type(v, json_type_null)) return std::nullopt;
  if (!json_object_is_type(v, json_type_string)) {
    ok = false;
    return std::nullopt;
  }
  // Taking the length from json-c keeps an embedded NUL in the string, so later checks see the
  // whole value.
  return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}

bool flag(json_object* entry, const char* field, bool& ok) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(entry, field, &v) || json_object_is_type(v, json_type_null)) return false;
  if (json_object_is_type(v, json_type_boolean)) return json_object_get_boolean(v);
  if (json_object_is_type(v, json_type_int)) {
    int64_t n = json_object_get_int64(v);
    // The integers 0 and 1 count as booleans; 2 falls through and is treated as a wrong type.
    if (n == 0 || n == 1) return n == 1;
  }
  ok = false;
  return false;
}

std::optional<long long> number(json_object* entry, const char* field, bool& ok) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(entry, field, &v) || json_object_is_type(v, json_type_null)) return std::nullopt;
  // Only JSON integers pass: "5" in quotes and 5.0 are both wrong types.
  if (!json_object_is_type(v, json_type_int)) {
    ok = false;
    return std::nullopt;
  }
  return json_object_get_int64(v);
}

std::vector<std::string> texts(json_object* entry, const char* field, bool& ok) {
  std::vector<std::string> out;
  json_object* v = nullptr;
  if (!json_object_object_get_ex(entry, field, &v) || json_object_is_type(v, json_type_null)) return out;
  if (!json_object_is_type(v, json_type_array)) {
    ok = false;
    return out;
  }
  for (size_t i = 0, n = json_object_array_length(v); i < n; ++i) {
    json_object* s = json_object_array_get_idx(v, i);
    if (!json_object_is_type(s, json_type_string)) {
      // The remaining elements are still collected, so the list is complete only when ok stays
      // true.
      ok = false;
      continue;
    }
    out.emplace_back(json_object_get_string(s), static_cast<size_t>(json_object_get_string_len(s)));
  }
  return out;
}

std::string quoted(std::string_view s) {
  json_object* v = json_object_new_string_len(s.data(), static_cast<int>(s.size()));
  if (!v) return "\"\"";
  std::string out = json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(v);
  // The serialized text belongs to v, which is why it is copied into out before v is released.
  return out;
}

std::optional<std::map<std::string, std::string>> object_values(std::string_view text) {
  json_object* root = parse_whole(text);
  if (!root || !json_object_is_type(root, json_type_object)) {
    json_object_put(root);
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  // A null member arrives as a null pointer and is stored as the text "null".
  json_object_object_foreach(root, key, val) {
    if (json_object_is_type(val, json_type_string))
      out[key] = std::string(json_object_get_string(val), static_cast<size_t>(json_object_get_string_len(val)));
    else
      out[key] = json_object_to_json_string_ext(val, JSON_C_TO_STRING_PLAIN);
  }
  json_object_put(root);
  return out;
}

}  // namespace nrv::json
