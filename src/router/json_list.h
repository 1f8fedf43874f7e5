// Reading the settings that hold a JSON array of records (json-c): one
// walker that hands each object to a reader, logs entries the reader
// refuses and a value that is no array of objects.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct json_object;

namespace nrv::json {

// Calls `read` for each element of the array in `text`; `read` returns ""
// to take the entry, else the reason it is refused, logged as
// "<key>: entry <n> refused: <reason>" under `tag`. An empty text is an
// empty list; text that is not a JSON array is logged and read as empty.
void for_each_entry(std::string_view text, const char* tag, const char* key,
                    const std::function<std::string(json_object* entry)>& read);

// Fields of an entry: nothing when absent; `ok` turns false when the field
// has another type.
std::optional<std::string> text(json_object* entry, const char* field, bool& ok);
bool flag(json_object* entry, const char* field, bool& ok);  // absent: false
std::optional<long long> number(json_object* entry, const char* field, bool& ok);
std::vector<std::string> texts(json_object* entry, const char* field, bool& ok);

// `s` as a JSON string: quoted, with '"', '\\' and control characters escaped.
std::string quoted(std::string_view s);
// The members of the JSON object in `text`, each value as text: a string
// as it is, anything else as JSON ("true", "42"). Nothing when `text` is
// not one whole JSON object.
std::optional<std::map<std::string, std::string>> object_values(std::string_view text);

}  // namespace nrv::json
