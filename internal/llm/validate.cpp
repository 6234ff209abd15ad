/*
 * Checks a provider API key with an authenticated request and reports validity, latency until
 * headers, status and a cut, key-redacted error body. ValidateProvider lower-cases the name and
 * sends Google aliases to a three-attempt path. Any other name goes through checkFor for a base
 * host and path, with x-api-key headers for Anthropic and bearer authorization for the rest.
 * executeRequestWithTimeout runs each request on one shared client under its own deadline and
 * keeps a partial body, so the status alone decides validity.
 */
#include "llm/validate.h"

#include <nlohmann/json.hpp>

#include "llm/reply.h"
#include "platform/text.h"

namespace llm {

namespace {

// No limit of its own: the deadline of each check governs.
const HttpClient& plainClient() {
  // A function-local static, built once on first use and shared by every check.
  static const HttpClient client;
  return client;
}

struct Check {
  std::string_view base;
  std::string_view path;
  bool anthropic = false;  // x-api-key and a version header instead of bearer authorization
};

// Expects an already lower-cased name: ValidateProvider lowers first, so "Groq" arrives as "groq".
// Several aliases map to one check.
std::optional<Check> checkFor(std::string_view name) {
  if (name == "openai") return Check{provider::kOpenAI, "/v1/models"};
  if (name == "anthropic") return Check{provider::kAnthropic, "/v1/models", true};
  if (name == "openrouter") return Check{provider::kOpenRouter, "/api/v1/auth/key"};
  if (name == "nvidia") return Check{provider::kNvidia, "/v1/models"};
  if (name == "groq") return Check{provider::kGroq, "/openai/v1/models"};
  if (name == "deepseek") return Check{provider::kDeepSeek, "/v1/models"};
  if (name == "mistral") return Check{provider::kMistral, "/v1/models"};
  if (name == "moonshot" || name == "moonshotai") return Check{provider::kMoonshot, "/v1/models"};
  if (name == "alibaba" || name == "dashscope") return Check{provider::kAlibaba, "/compatible-mode/v1/models"};
  if (name == "z-ai" || name == "zai" || name == "z.ai" || name == "zhipu") {
    return Check{provider::kZAI, "/api/paas/v4/models"};
  }
  return std::nullopt;
}

// True whenever the transport produced a reply, whatever its status.
bool gotReply(const Validation& v) { return !v.error.has_value(); }

}  // namespace

void to_json(nlohmann::json& j, const ValidationResult& r) {
  j = nlohmann::json{{"is_valid", r.IsValid},
                     {"latency_ms", r.LatencyMs},
                     {"status_code", r.StatusCode},
                     {"error_message", r.ErrorMessage}};
}

Validation executeRequestWithTimeout(const HttpRequest& request, std::chrono::milliseconds limit, std::string_view key) {
  // The deadline covers the whole exchange; cancel() right after Do releases the timer.
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), limit);
  // A body that breaks off after the headers is not a failure: the status
  // decides, and what was read is handed back.
  HttpRequest bound = request;
  bound.keep_partial_body = true;
  auto resp = plainClient().Do(ctx, bound);
  cancel();
  Validation out;
  // On a transport failure LatencyMs and StatusCode stay 0 and IsValid stays false.
  if (!resp) {
    out.result.ErrorMessage = resp.error().message();
    out.error = resp.error();
    return out;
  }
  out.result.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(resp->headers_latency).count();
  out.result.StatusCode = resp->status;
  // Only 200 and 201 count, so a 204 or a 401 is invalid and its body is cut into ErrorMessage.
  out.result.IsValid = resp->status == 200 || resp->status == 201;
  // The console shows it: a bounded front, the key the provider may echo removed.
  if (!out.result.IsValid) out.result.ErrorMessage = reply::Cut(resp->body, key);
  out.result.ResponseBody = std::move(resp->body);
  return out;
}

Validation validateGoogleProvider(std::string_view apiKey, const ValidateOptions& options) {
  // Always the public host (or the test override): GOOGLE_API_BASE is for generation only.
  const std::string models = ProviderBaseURL(options.base_urls, provider::kGoogle) + "/v1beta/models";
  const std::string key(apiKey);

  HttpRequest byQuery;
  byQuery.url = models + "?key=" + key;
  Validation first = executeRequestWithTimeout(byQuery, options.google_timeout, key);
  if (first.result.IsValid && gotReply(first)) return first;

  HttpRequest byHeader;
  byHeader.url = models;
  byHeader.headers = {{"X-goog-api-key", key}};
  Validation second = executeRequestWithTimeout(byHeader, options.google_timeout, key);
  if (second.result.IsValid && gotReply(second)) return second;

  HttpRequest ping;
  ping.method = "POST";
  ping.url = models + "/gemini-flash-latest:generateContent";
  ping.headers = {{"Content-Type", "application/json"}, {"X-goog-api-key", key}};
  ping.body = R"({"contents":[{"parts":[{"text":"ping"}]}]})";
  Validation third = executeRequestWithTimeout(ping, options.google_timeout, key);
  if (third.result.IsValid && gotReply(third)) return third;

  // With no attempt valid, a transport failure wins, the latest first. Only when all three got
  // replies is the first one returned: query 400, header 403 and ping 401 give the 400 result.
  if (!gotReply(third)) return third;
  if (!gotReply(second)) return second;
  return first;
}

Validation ValidateProvider(std::string_view providerName, std::string_view apiKey, const ValidateOptions& options) {
  const std::string name = platform::LowerASCII(providerName);
  // Google is handled before checkFor because it needs three attempts and its own timeout.
  if (name == "google" || name == "gemini" || name == "google-gemini") return validateGoogleProvider(apiKey, options);
  auto check = checkFor(name);
  if (!check) {
    Validation out;
    out.result.ErrorMessage = "Unknown provider";
    // The log error keeps the caller's spelling of the name, not the lower-cased one.
    out.error = platform::Errorf("unknown provider: {}", providerName);
    return out;
  }
  const std::string key(apiKey);
  HttpRequest request;
  request.url = ProviderBaseURL(options.base_urls, check->base) + std::string(check->path);
  if (check->anthropic) {
    request.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  } else {
    request.headers = {BearerAuth(key)};
  }
  return executeRequestWithTimeout(request, options.timeout, key);
}

}  // namespace llm
