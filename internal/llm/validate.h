#pragma once
// Checking a provider API key: one cheap authenticated request (as a rule the
// provider's model list), timed until the reply's headers arrive.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "llm/client.h"
#include "llm/http_client.h"
#include "platform/error.h"

namespace llm {

struct ValidationResult {
  bool IsValid = false;       // status 200 or 201
  int64_t LatencyMs = 0;      // until status line and headers; 0 without a reply
  int StatusCode = 0;         // 0 without a reply
  std::string ErrorMessage;   // reply body (cut, key removed), transport failure or "Unknown provider"
  std::string ResponseBody;   // whole reply body, whatever the status; never in JSON
};
// {"is_valid", "latency_ms", "status_code", "error_message"}.
void to_json(nlohmann::json& j, const ValidationResult& r);

// The result is filled also when a failure comes back; look at the failure first.
struct Validation {
  ValidationResult result;
  std::optional<platform::Error> error;
};

struct ValidateOptions {
  BaseURLs base_urls;                                 // empty: the providers' public hosts
  std::chrono::milliseconds timeout{10000};           // one check
  std::chrono::milliseconds google_timeout{20000};    // each of the Google attempts
};

// `provider` is lower-cased here but not trimmed.
Validation ValidateProvider(std::string_view provider, std::string_view apiKey, const ValidateOptions& options = {});

// `key` is removed from the error text.
Validation executeRequestWithTimeout(const HttpRequest& request, std::chrono::milliseconds limit, std::string_view key);
Validation validateGoogleProvider(std::string_view apiKey, const ValidateOptions& options = {});

}  // namespace llm
