/*
 * Reads one JSON request body into a handler's fields one key at a time, and words each fault in
 * the rules style or the decoder style. The constructor parses the body once and records any
 * failure of the body itself. Each reader then finds its key through value(), checks the type and
 * the rule, and writes its output only on success. The first failure is kept in error_, and every
 * later reader sees it and returns at once, so a chain of calls reports just that one fault
 * through Failure(), Result() or abortBind.
 */
#include "httpserver/bind.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "httpserver/json_bind.h"
#include "platform/json.h"
#include "platform/text.h"

namespace httpserver {

namespace {

using nlohmann::json;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "héllo" is six bytes but five
// characters.
size_t countChars(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;  // continuation bytes are part of a character
  return n;
}

// The record's field as the validator names it: "model_id" is "ModelID", "api_key" is "APIKey".
std::string recordField(std::string_view key) {
  // Splits at each underscore and joins the parts with a capital first letter, writing id, api and
  // url all in capitals; empty parts from doubled or trailing underscores add nothing, and the <=
  // lets the part after the last underscore be read.
  std::string out;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = std::min(key.find('_', start), key.size());
    std::string_view part = key.substr(start, end - start);
    if (part == "id" || part == "api" || part == "url") {
      for (char ch : part) out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else if (!part.empty()) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
      out.append(part.substr(1));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

// A body the reader refuses gives a binder over an empty object that already carries the reader's
// text as its failure.
BodyBinder BodyBinder::Rules(const RequestContext& c) {
  auto body = c.Body();
  if (!body) {
    BodyBinder failed("{}", BindStyle::kRules);
    failed.error_ = body.error().message();
    return failed;
  }
  return BodyBinder(*body, BindStyle::kRules);
}

BodyBinder BodyBinder::Decoder(const RequestContext& c, std::string record) {
  auto body = c.Body();
  // An unreadable body becomes empty, which the constructor answers with "EOF".
  return BodyBinder(body ? *body : std::string_view(), BindStyle::kDecoder, std::move(record));
}

BodyBinder::BodyBinder(std::string_view body, BindStyle style, std::string record)
    : style_(style), record_(std::move(record)) {
  // Only the decoder style treats a blank body as no body; in the rules style a blank body goes to
  // the parser and fails like any other non-object.
  if (style_ == BindStyle::kDecoder && platform::TrimSpace(body).empty()) {
    error_ = "EOF";
    doc_ = json::object();
    return;
  }
  auto parsed = jsonbind::parseBody(body);
  if (parsed) {
    doc_ = std::move(*parsed);
  } else {
    parseError_ = parsed.error().message();
  }
  // A parsed object binds; anything else, parsed or not, fails below, and doc_ is reset to an
  // empty object so that Object() shows nothing after a failure of the body.
  if (doc_.is_object()) return;
  if (style_ == BindStyle::kRules) {
    // The one fault a client cannot see for itself is named: the nesting limit.
    bool tooDeep = parseError_ && *parseError_ == platform::JSONTooDeepText();
    error_ = tooDeep ? *parseError_ : "request body must be a JSON object";
  } else if (parseError_) {
    error_ = *parseError_;
  } else {
    error_ = fmt::format("json: cannot unmarshal {} into Go value of type api.{}", jsonbind::kindOf(doc_), record_);
  }
  // A number too large for any field is named in either wording: the client cannot tell it from the body's shape.
  if (!parsed && parsed.error().code() == jsonbind::kNumberOutOfRange) error_ = parsed.error().message();
  doc_ = json::object();
}

// The exact key is tried first; only the decoder style then takes the first key equal to it
// ignoring ASCII case, in the object's key order. A null value reads as absent, and after any
// failure nothing is found.
const json* BodyBinder::value(const Field& f) {
  if (error_) return nullptr;
  const std::string key(f.key);
  if (auto it = doc_.find(key); it != doc_.end()) return it->is_null() ? nullptr : &*it;
  if (style_ == BindStyle::kRules) return nullptr;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) {
    if (platform::EqualFoldASCII(it.key(), key)) return it->is_null() ? nullptr : &*it;
  }
  return nullptr;
}

const json* BodyBinder::present(const Field& f) {
  const json* v = value(f);
  // Absence becomes a failure only for a required field and only when no earlier failure stands,
  // so the first fault is never overwritten.
  if (v == nullptr && !error_ && f.required) missing(f);
  return error_ ? nullptr : v;
}

void BodyBinder::wrongType(const json& v, const Field& f, std::string_view decoderType, std::string_view rulesKind) {
  if (style_ == BindStyle::kRules) {
    error_ = fmt::format("{} must be {}", f.key, rulesKind);
  } else {
    error_ = fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", jsonbind::kindOf(v),
                         record_, f.key, decoderType);
  }
}

void BodyBinder::missing(const Field& f) {
  if (style_ == BindStyle::kRules) {
    error_ = fmt::format("{} is required", f.key);
  } else {
    error_ = jsonbind::requiredFailure(record_, recordField(f.key));
  }
}

// In the rules style a float with no fraction counts as whole: 2.0 passes and 2.5 does not, and
// the ±9.2e18 bounds keep the cast inside int64. The decoder style accepts only values parsed as
// integers.
bool BodyBinder::integral(const json& v) const {
  if (v.is_number_integer()) return true;
  if (style_ != BindStyle::kRules || !v.is_number_float()) return false;
  double d = v.get<double>();
  return d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d));
}

BodyBinder& BodyBinder::Text(const Field& f, std::optional<std::string>& out) {
  const json* v = present(f);
  if (v == nullptr) return *this;
  if (!v->is_string()) return wrongType(*v, f, "string", "a string"), *this;
  const auto& text = v->get_ref<const std::string&>();
  // Present but empty text fails a required field the same way an absent key does.
  if (text.empty() && f.required) return missing(f), *this;
  if (countChars(text) < f.minChars) {
    error_ = fmt::format("{} must be at least {} characters", f.key, f.minChars);
    return *this;
  }
  if (f.email && !looksLikeEmail(text)) {
    error_ = fmt::format("{} must be a valid e-mail address", f.key);
    return *this;
  }
  out = text;
  return *this;
}

// Reads through the optional overload, so out changes only when the key was present and passed.
BodyBinder& BodyBinder::Text(const Field& f, std::string& out) {
  std::optional<std::string> read;
  Text(f, read);
  if (read) out = std::move(*read);
  return *this;
}

BodyBinder& BodyBinder::Bool(const Field& f, bool& out) {
  const json* v = present(f);
  if (v == nullptr) return *this;
  if (!v->is_boolean()) return wrongType(*v, f, "bool", "true or false"), *this;
  out = v->get<bool>();
  return *this;
}

BodyBinder& BodyBinder::Int(const Field& f, int64_t& out) {
  // Uses value() and not present(), because in the decoder style a present 0 must also fail as
  // missing, which is known only after the type check. Example: with n required, {"n":0} binds 0
  // in the rules style but fails as missing in the decoder style.
  const json* v = value(f);
  if (error_) return *this;
  if (v != nullptr && !integral(*v)) return wrongType(*v, f, "int", "a whole number"), *this;
  int64_t n = v == nullptr ? 0 : v->is_number_integer() ? v->get<int64_t>() : static_cast<int64_t>(v->get<double>());
  const bool zero = v == nullptr || (style_ == BindStyle::kDecoder && n == 0);
  if (zero && f.required) return missing(f), *this;
  if (v != nullptr) out = n;
  return *this;
}

BodyBinder& BodyBinder::Number(const Field& f, double& out) {
  const json* v = present(f);
  if (v == nullptr) return *this;
  if (!v->is_number()) return wrongType(*v, f, "float64", "a number"), *this;
  out = v->get<double>();
  return *this;
}

BodyBinder& BodyBinder::TextList(const Field& f, std::optional<std::vector<std::string>>& out) {
  const json* v = present(f);
  if (v == nullptr) return *this;
  if (!v->is_array()) return wrongType(*v, f, "[]string", "a list of strings"), *this;
  std::vector<std::string> items;
  // One element of another type fails the whole list and leaves out untouched.
  for (const json& e : *v) {
    if (!e.is_string()) return wrongType(e, f, "string", "a list of strings"), *this;
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return *this;
}

BodyBinder& BodyBinder::TextList(const Field& f, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> read;
  TextList(f, read);
  if (read) out = std::move(*read);
  return *this;
}

BodyBinder& BodyBinder::ObjectList(const Field& f, std::vector<json>& out) {
  const json* v = present(f);
  if (v == nullptr) return *this;
  constexpr std::string_view kObject = "map[string]interface {}";
  if (!v->is_array()) return wrongType(*v, f, "[]map[string]interface {}", "a list of objects"), *this;
  std::vector<json> items;
  for (const json& e : *v) {
    if (!e.is_object()) return wrongType(e, f, kObject, "a list of objects"), *this;
    items.push_back(e);
  }
  out = std::move(items);
  return *this;
}

std::string_view BodyBinder::Failure() const { return error_ ? std::string_view(*error_) : std::string_view(); }

platform::Result<void> BodyBinder::Result() const {
  if (error_) return platform::Fail(platform::Error(*error_));
  return {};
}

void abortBind(RequestContext& c, const BodyBinder& bind) { answerError(c, 400, bind.Failure()); }

void answerError(RequestContext& c, int status, std::string_view error) {
  c.AbortWithStatusJSON(status, {{"error", error}});
}

bool looksLikeEmail(std::string_view s) {
  auto at = s.find('@');
  if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos) return false;
  if (s.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::string_view domain = s.substr(at + 1);
  auto dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && !domain.ends_with('.');
}

}  // namespace httpserver
