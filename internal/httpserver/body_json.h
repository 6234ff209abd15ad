#pragma once
// Request bodies read as one generic JSON object, for the routes whose bodies
// have no fixed record: a key of the wrong type counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace httpserver {

// The body as an object ("null" reads as an empty one). The failure's text is
// what the route's 400 reply shows.
platform::Result<nlohmann::json> decodeJSONObject(std::string_view body);
// The decoder's text for a body that is not JSON at all, or nests too deep.
std::string jsonSyntaxError(std::string_view body, const nlohmann::json::parse_error& e);

// The JSON type of a value as decoding errors name it ("array", "string", ...).
std::string_view jsonKind(const nlohmann::json& v);

// Members of the expected JSON type, else nothing.
std::optional<std::string> textMember(const nlohmann::json& obj, std::string_view key);
std::optional<double> numberMember(const nlohmann::json& obj, std::string_view key);
std::optional<bool> boolMember(const nlohmann::json& obj, std::string_view key);

}  // namespace httpserver
