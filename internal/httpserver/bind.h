#pragma once
// Request bodies of the management API: one JSON object read into the
// handler's own fields, each stated once with its rule. Routes word a fault of
// the body in one of two styles (BindStyle); a route that answers one fixed
// text for any fault checks Result() and writes its own.
//
//   std::string username, password;
//   auto bind = BodyBinder::Rules(c);
//   bind.Text({"username", kRequired}, username).Text({"password", kRequired, 8}, password);
//   if (!bind) return abortBind(c, bind);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpserver/context.h"
#include "platform/error.h"

namespace httpserver {

// The wording of a body's faults, and the decoding details that go with it.
enum class BindStyle {
  // Short texts naming the key and the rule: "username is required", "only_free
  // must be true or false", "password must be at least 8 characters", and
  // "request body must be a JSON object" for anything else. Keys match exactly;
  // a whole number may carry a zero fraction (2.0).
  kRules,
  // The decoder's and the validator's texts: "EOF" for no body, the parser's
  // text for a body that is no JSON, "json: cannot unmarshal ..." for a value of
  // the wrong type, "Key: 'Record.Field' Error:Field validation for 'Field'
  // failed on the 'required' tag" for a missing required field. A key also
  // matches in another letter case (an exact match wins); a whole number has
  // no fraction.
  kDecoder,
};

inline constexpr bool kRequired = true;
inline constexpr bool kEmail = true;

// One key of a body and its rule. Absent and null are the same; a required
// field fails when absent, when empty text and, in the decoder style, when an
// integer is 0 (the validator's "required" means "not the zero value").
struct Field {
  std::string_view key;
  bool required = false;
  size_t minChars = 0;  // text: at least this many characters (rules style)
  bool email = false;   // text: must look like an e-mail address (rules style)
};

class BodyBinder {
 public:
  // The request's body in the rules style; a body over the limit fails with
  // the reader's text.
  static BodyBinder Rules(const RequestContext& c);
  // The request's body in the decoder style; `record` names the request record
  // in the texts ("AddKeyRequest"). A body that cannot be read reads as none.
  static BodyBinder Decoder(const RequestContext& c, std::string record);

  BodyBinder(std::string_view body, BindStyle style, std::string record = {});

  // Each reader leaves `out` alone when the key is absent, records the first
  // failure and after one does nothing more.
  BodyBinder& Text(const Field& f, std::string& out);
  // Present (even as empty text) or not.
  BodyBinder& Text(const Field& f, std::optional<std::string>& out);
  BodyBinder& Bool(const Field& f, bool& out);
  BodyBinder& Int(const Field& f, int64_t& out);
  BodyBinder& Number(const Field& f, double& out);
  BodyBinder& TextList(const Field& f, std::vector<std::string>& out);
  BodyBinder& TextList(const Field& f, std::optional<std::vector<std::string>>& out);
  // A list of JSON objects, kept as they are.
  BodyBinder& ObjectList(const Field& f, std::vector<nlohmann::json>& out);

  // The whole object, for bodies of arbitrary keys (empty after a failure of the body itself).
  const nlohmann::json& Object() const { return doc_; }
  // The first failure, or nothing.
  platform::Result<void> Result() const;
  // The first failure's text, empty when the body bound.
  std::string_view Failure() const;
  explicit operator bool() const { return !error_; }
  // The parser's own text when the body is no JSON at all, whatever the style.
  const std::optional<std::string>& ParseError() const { return parseError_; }

 private:
  const nlohmann::json* value(const Field& f);
  // The value, or nothing: absent (a failure when required) or after a failure.
  const nlohmann::json* present(const Field& f);
  void wrongType(const nlohmann::json& v, const Field& f, std::string_view decoderType, std::string_view rulesKind);
  void missing(const Field& f);
  bool integral(const nlohmann::json& v) const;

  BindStyle style_;
  nlohmann::json doc_;
  std::string record_;
  std::optional<std::string> error_;
  std::optional<std::string> parseError_;
};

// 400 {"error": the binder's first failure}.
void abortBind(RequestContext& c, const BodyBinder& bind);

// The error reply {"error": text} with the status; the handler's chain ends.
void answerError(RequestContext& c, int status, std::string_view error);

// "local@domain.tld": one "@", something before it, and a dotted domain without blanks.
bool looksLikeEmail(std::string_view s);

}  // namespace httpserver
