#pragma once
// Decoding a management request's JSON body into the handler's record, with
// the error texts every route answers its 400 with: the decoder's fault for a
// body that is no JSON ("EOF" for none at all), "json: cannot unmarshal ..."
// for a value of the wrong type, and "Key: 'Record.Field' Error:Field
// validation for 'Field' failed on the 'required' tag" for a missing or empty
// required field. Keys match without regard to case; null reads as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace api {

class BodyBinder {
 public:
  // `record` names the request record in the texts ("AddKeyRequest").
  BodyBinder(std::string_view body, std::string record);

  // Each reader records the first failure and then does nothing more.
  BodyBinder& Text(std::string_view key, std::string_view field, std::string& out, bool required = false);
  BodyBinder& Bool(std::string_view key, std::string_view field, bool& out);
  BodyBinder& Int(std::string_view key, std::string_view field, int64_t& out);
  BodyBinder& Float(std::string_view key, std::string_view field, double& out);
  BodyBinder& TextList(std::string_view key, std::string_view field, std::vector<std::string>& out);

  // The whole object, for records of arbitrary keys (nothing after a failure).
  const nlohmann::json& Object() const { return doc_; }
  // The first failure, or nothing.
  platform::Result<void> Result() const;

 private:
  const nlohmann::json* value(std::string_view key);
  void wrongType(const nlohmann::json& v, std::string_view key, std::string_view want);
  void missing(std::string_view field);

  nlohmann::json doc_;
  std::string record_;
  std::optional<std::string> error_;
};

}  // namespace api
