/*
 * Parses a body into a generic JSON object, giving the decoder's texts for a body that does not
 * parse, and reads single members only when their JSON type matches, treating a wrong type as
 * absent.
 */
#include "httpserver/body_json.h"

#include <fmt/format.h>

#include "platform/json.h"
#include "httpserver/json_bind.h"

namespace httpserver {

namespace {

// A value that is not an object has no members, so callers may pass any value.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string_view jsonKind(const nlohmann::json& v) {
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  // Anything else, null included, is named "object".
  return "object";
}

std::string jsonSyntaxError(std::string_view body, const nlohmann::json::parse_error& e) {
  if (platform::IsJSONTooDeep(e)) return platform::JSONTooDeepText();
  size_t byte = e.byte;
  // An error offset past the end of the body, or a body of nothing but blanks, reads as truncated
  // input; any other syntax error names its byte.
  if (byte > body.size() || body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return "unexpected end of JSON input";
  }
  return fmt::format("invalid JSON at byte {}", byte);
}

platform::Result<nlohmann::json> decodeJSONObject(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = platform::ParseJSON(body);
  } catch (const nlohmann::json::parse_error& e) {
    return platform::Fail("{}", jsonSyntaxError(body, e));
  } catch (const nlohmann::json::out_of_range&) {
    return platform::Fail(jsonbind::numberOutOfRange(body));
  }
  // A body of "null" binds as an empty object, so callers see the same result as for {}.
  if (doc.is_null()) return nlohmann::json::object();
  if (!doc.is_object()) return platform::Fail("json: cannot unmarshal {} into an object", jsonKind(doc));
  return doc;
}

std::optional<std::string> textMember(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* m = member(obj, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<double> numberMember(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* m = member(obj, key);
  // Integers are returned widened to double.
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<bool> boolMember(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* m = member(obj, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

}  // namespace httpserver
