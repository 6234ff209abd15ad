#pragma once
// Request bodies of the management API: one JSON object checked against a
// short table of field rules before a handler acts on it. Failures are short
// texts naming the key and the rule ("username is required", "password must be
// at least 8 characters"), answered as 400 {"error": text}. Unknown keys are
// ignored; null reads as absent.
//
//   constexpr FieldRule kRules[] = {{"username", Kind::kText, kRequired},
//                                   {"password", Kind::kText, kRequired, 8}};
//   auto body = BindJSON(c, kRules);
//   if (!body) return abortBind(c, body.error());

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http_context.h"
#include "platform/error.h"

namespace api {

enum class Kind { kText, kNumber, kInteger, kBool, kTextList };

inline constexpr bool kRequired = true;

struct FieldRule {
  std::string_view key;
  Kind kind = Kind::kText;
  bool required = false;  // absent, null or (for text) empty fails
  size_t minChars = 0;    // text: at least this many characters
  bool email = false;     // text: must look like an e-mail address
};

// The body as a JSON object checked against the rules; the failure text names
// the first broken rule, a body that is not a JSON object, or the read error of
// a body over the limit.
platform::Result<nlohmann::json> BindJSON(const RequestContext& c, std::span<const FieldRule> rules = {});
platform::Result<nlohmann::json> BindJSONText(std::string_view body, std::span<const FieldRule> rules = {});

// 400 {"error": the failure's text}.
void abortBind(RequestContext& c, const platform::Error& e);

// The error reply {"error": text} with the status; the handler's chain ends.
void answerError(RequestContext& c, int status, std::string_view error);

// The text value of a key, empty when absent, null or not text.
std::string textOf(const nlohmann::json& body, std::string_view key);

// "local@domain.tld": one "@", something before it, and a dotted domain without blanks.
bool looksLikeEmail(std::string_view s);

}  // namespace api
