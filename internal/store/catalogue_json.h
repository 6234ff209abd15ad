#pragma once
// Decoding of the catalogue's data files. Object keys are matched to fields
// without regard to ASCII case, unknown keys are ignored, a null value leaves the
// field at its zero value, and a value of the wrong JSON type fails the decode:
// the files come from several scrapers that disagree on the case of keys but
// never on the types.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace store {

// Document order is kept so that of two keys differing only in case the later wins.
using Json = nlohmann::ordered_json;

// Parses JSON text; the parser's message on failure.
platform::Result<Json> parseJSONText(std::string_view text);

struct JsonField {
  std::string_view key;  // lower case
  std::function<platform::Result<void>(const Json&)> set;
};

// Calls the setter of every member whose key matches a field. Null decodes to nothing;
// any other non-object fails with "cannot unmarshal <kind> into <what>".
platform::Result<void> decodeObject(const Json& value, std::string_view what, const std::vector<JsonField>& fields);

platform::Result<void> decodeText(const Json& value, std::string_view what, std::string& out);
platform::Result<void> decodeReal(const Json& value, std::string_view what, double& out);
// Integers only: a fraction or an exponent fails, as the files' integer fields are counts and stamps.
platform::Result<void> decodeInt(const Json& value, std::string_view what, int64_t& out);
platform::Result<void> decodeBool(const Json& value, std::string_view what, bool& out);
// An object of numbers (a null number reads as 0).
platform::Result<void> decodeRealTable(const Json& value, std::string_view what, std::map<std::string, double>& out);

// The JSON kind as the failures name it ("string", "number", "object", ...).
std::string_view jsonKind(const Json& value);

}  // namespace store
