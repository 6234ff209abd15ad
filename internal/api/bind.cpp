/*
 * Checks a JSON request body against a table of FieldRule entries and shapes the 400 replies.
 * BindJSON reads the body from the context and passes it to BindJSONText. That function parses
 * without exceptions, requires an object and checks the rules in table order, stopping at the
 * first failure. check treats null and empty text as absent, then tests the kind, the character
 * minimum and the e-mail form.
 */
#include "api/bind.h"

#include <fmt/format.h>

namespace api {

namespace {

using nlohmann::json;

// Counts UTF-8 code points by skipping continuation bytes; for example, "héllo" is 6 bytes and
// counts as 5. Malformed UTF-8 is not detected.
size_t countChars(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;  // continuation bytes are part of a character
  return n;
}

std::string_view kindText(Kind k) {
  switch (k) {
    case Kind::kText: return "a string";
    case Kind::kNumber: return "a number";
    case Kind::kInteger: return "a whole number";
    case Kind::kBool: return "true or false";
    case Kind::kTextList: return "a list of strings";
  }
  return "";
}

// kInteger also accepts a float with no fraction: 3.0 passes, 3.5 fails. The ±9.2e18 bound keeps
// the int64 cast in range.
bool ofKind(const json& v, Kind k) {
  switch (k) {
    case Kind::kText: return v.is_string();
    case Kind::kNumber: return v.is_number();
    case Kind::kInteger: {
      if (v.is_number_integer()) return true;
      if (!v.is_number_float()) return false;
      double d = v.get<double>();
      return d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d));
    }
    case Kind::kBool: return v.is_boolean();
    case Kind::kTextList:
      if (!v.is_array()) return false;
      for (const auto& item : v) {
        if (!item.is_string()) return false;
      }
      return true;
  }
  return false;
}

platform::Result<void> check(const json& body, const FieldRule& rule) {
  auto it = body.find(std::string(rule.key));
  bool absent = it == body.end() || it->is_null();
  // Only kText treats an empty value as absent; an empty list or a zero counts as present.
  if (absent || (rule.kind == Kind::kText && it->is_string() && it->get_ref<const std::string&>().empty())) {
    if (rule.required) return platform::Fail("{} is required", rule.key);
    return {};
  }
  if (!ofKind(*it, rule.kind)) return platform::Fail("{} must be {}", rule.key, kindText(rule.kind));
  // minChars and email apply only to text rules.
  if (rule.kind != Kind::kText) return {};
  const auto& text = it->get_ref<const std::string&>();
  if (countChars(text) < rule.minChars) return platform::Fail("{} must be at least {} characters", rule.key, rule.minChars);
  if (rule.email && !looksLikeEmail(text)) return platform::Fail("{} must be a valid e-mail address", rule.key);
  return {};
}

}  // namespace

bool looksLikeEmail(std::string_view s) {
  auto at = s.find('@');
  if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos) return false;
  if (s.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::string_view domain = s.substr(at + 1);
  auto dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && !domain.ends_with('.');
}

platform::Result<json> BindJSONText(std::string_view text, std::span<const FieldRule> rules) {
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return platform::Fail("request body must be a JSON object");
  for (const auto& rule : rules) {
    if (auto ok = check(body, rule); !ok) return std::unexpected(ok.error());
  }
  return body;
}

platform::Result<json> BindJSON(const RequestContext& c, std::span<const FieldRule> rules) {
  auto text = c.Body();
  // A body read failure, such as one over the limit, is returned with its own text.
  if (!text) return std::unexpected(text.error());
  return BindJSONText(*text, rules);
}

void abortBind(RequestContext& c, const platform::Error& e) { answerError(c, 400, e.message()); }

void answerError(RequestContext& c, int status, std::string_view error) {
  c.AbortWithStatusJSON(status, {{"error", error}});
}

// A number or other non-text value also gives an empty string; nothing is converted.
std::string textOf(const json& body, std::string_view key) {
  auto it = body.find(std::string(key));
  if (it == body.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace api
