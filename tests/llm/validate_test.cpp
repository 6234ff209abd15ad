#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/validate.h"
#include "support/fake_provider.h"

namespace {

using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

llm::ValidateOptions at(const std::string& url) {
  llm::ValidateOptions o;
  for (const char* n : {"openai", "openrouter", "google", "nvidia", "anthropic", "groq", "deepseek", "mistral",
                        "moonshot", "alibaba", "z-ai"}) {
    o.base_urls[n] = url;
  }
  return o;
}

struct CheckCase {
  std::string provider;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
};

TEST(ValidateProvider, EveryProviderChecksItsEndpoint) {
  const std::string bearer = "Bearer key-1";
  const std::vector<CheckCase> cases = {
      {"openai", "/v1/models", {{"Authorization", bearer}}},
      {"OpenAI", "/v1/models", {{"Authorization", bearer}}},
      {"anthropic", "/v1/models", {{"x-api-key", "key-1"}, {"anthropic-version", "2023-06-01"}}},
      {"openrouter", "/api/v1/auth/key", {{"Authorization", bearer}}},
      {"nvidia", "/v1/models", {{"Authorization", bearer}}},
      {"groq", "/openai/v1/models", {{"Authorization", bearer}}},
      {"deepseek", "/v1/models", {{"Authorization", bearer}}},
      {"mistral", "/v1/models", {{"Authorization", bearer}}},
      {"moonshot", "/v1/models", {{"Authorization", bearer}}},
      {"moonshotai", "/v1/models", {{"Authorization", bearer}}},
      {"alibaba", "/compatible-mode/v1/models", {{"Authorization", bearer}}},
      {"dashscope", "/compatible-mode/v1/models", {{"Authorization", bearer}}},
      {"z-ai", "/api/paas/v4/models", {{"Authorization", bearer}}},
      {"zai", "/api/paas/v4/models", {{"Authorization", bearer}}},
      {"z.ai", "/api/paas/v4/models", {{"Authorization", bearer}}},
      {"zhipu", "/api/paas/v4/models", {{"Authorization", bearer}}},
      {"google", "/v1beta/models", {}},
      {"gemini", "/v1beta/models", {}},
      {"google-gemini", "/v1beta/models", {}},
  };
  FakeProvider fake;
  const std::string list = wire::ModelList({"m1", "m2"}).dump();
  fake.OnAny(FakeReply::Text(list, 200, "application/json"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    fake.Reset();
    fake.OnAny(FakeReply::Text(list, 200, "application/json"));
    auto v = llm::ValidateProvider(c.provider, "key-1", at(fake.BaseURL()));
    ASSERT_FALSE(v.error.has_value()) << v.error->message();
    EXPECT_TRUE(v.result.IsValid);
    EXPECT_EQ(v.result.StatusCode, 200);
    EXPECT_EQ(v.result.ErrorMessage, "");
    EXPECT_EQ(v.result.ResponseBody, list);
    EXPECT_GE(v.result.LatencyMs, 0);
    ASSERT_EQ(fake.RequestCount(), 1u);
    auto req = fake.Last();
    EXPECT_EQ(req->method, "GET");
    EXPECT_EQ(req->path, c.path);
    for (const auto& [k, val] : c.headers) EXPECT_EQ(req->Header(k), val) << k;
    if (c.path == "/v1beta/models") EXPECT_EQ(req->Query("key"), "key-1");

    // A rejected key is a result, not a failure.
    const std::string rejected = R"({"error":{"message":"invalid key"}})";
    fake.OnAny(FakeReply::Text(rejected, 401, "application/json"));
    auto bad = llm::ValidateProvider(c.provider, "key-1", at(fake.BaseURL()));
    ASSERT_FALSE(bad.error.has_value());
    EXPECT_FALSE(bad.result.IsValid);
    EXPECT_EQ(bad.result.StatusCode, 401);
    EXPECT_EQ(bad.result.ErrorMessage, rejected);
    EXPECT_EQ(bad.result.ResponseBody, rejected);
  }
}

TEST(ValidateProvider, StatusDecidesValidity) {
  struct Case {
    int status;
    bool valid;
  };
  FakeProvider fake;
  const std::string body = R"({"error":{"message":"Invalid API key"}})";
  for (const auto& c : std::vector<Case>{{200, true}, {201, true}, {202, false}, {204, false}, {401, false}}) {
    SCOPED_TRACE(c.status);
    fake.OnAny(FakeReply::Text(c.status == 204 ? "" : body, c.status, "application/json"));
    auto v = llm::ValidateProvider("groq", "key-1", at(fake.BaseURL()));
    ASSERT_FALSE(v.error.has_value());
    EXPECT_EQ(v.result.IsValid, c.valid);
    EXPECT_EQ(v.result.StatusCode, c.status);
    std::string expectedBody = c.status == 204 ? "" : body;
    EXPECT_EQ(v.result.ResponseBody, expectedBody);
    EXPECT_EQ(v.result.ErrorMessage, c.valid ? "" : expectedBody);
  }
}

// The rejection reaches the console: its first 1,000 bytes, the key the provider echoed removed.
TEST(ValidateProvider, ARejectionIsQuotedByItsFirstThousandBytesWithoutTheKey) {
  FakeProvider fake;
  const std::string key = "key-secret-1";
  const std::string filler(2 << 20, 'x');
  fake.OnAny(FakeReply::Text("rejected " + key + " " + filler, 401, "text/plain"));
  const std::string shown = ("rejected [redacted] " + filler).substr(0, 1000) + "...";
  for (const char* provider : {"groq", "google"}) {
    SCOPED_TRACE(provider);
    auto v = llm::ValidateProvider(provider, key, at(fake.BaseURL()));
    ASSERT_FALSE(v.error.has_value()) << v.error->message();
    EXPECT_FALSE(v.result.IsValid);
    EXPECT_EQ(v.result.ErrorMessage, shown);
  }
}

TEST(ValidateProvider, BodyCutShortAfterTheHeadersIsStillAReply) {
  FakeProvider fake;
  const std::string body = R"({"data":[{"id":"m1"},{"id":"m2"}]})";
  const std::string half = body.substr(0, body.size() / 2);
  for (int status : {200, 401}) {
    SCOPED_TRACE(status);
    FakeReply cut = FakeReply::Text(body, status, "application/json");
    cut.cut = true;
    fake.OnAny(cut);
    auto v = llm::ValidateProvider("openai", "key-1", at(fake.BaseURL()));
    ASSERT_FALSE(v.error.has_value()) << v.error->message();
    EXPECT_EQ(v.result.StatusCode, status);
    EXPECT_EQ(v.result.IsValid, status == 200);
    EXPECT_EQ(v.result.ResponseBody, half);
    EXPECT_EQ(v.result.ErrorMessage, status == 200 ? "" : half);
  }
}

TEST(ValidateProvider, FailuresWithoutAReply) {
  FakeProvider fake;

  auto unknown = llm::ValidateProvider(" openai", "key-1", at(fake.BaseURL()));
  ASSERT_TRUE(unknown.error.has_value());
  EXPECT_EQ(unknown.error->message(), "unknown provider:  openai");
  EXPECT_EQ(unknown.result.ErrorMessage, "Unknown provider");
  EXPECT_FALSE(unknown.result.IsValid);
  EXPECT_EQ(fake.RequestCount(), 0u);

  auto refused = llm::ValidateProvider("openai", "key-1", at(FakeProvider::UnreachableURL()));
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.result.StatusCode, 0);
  EXPECT_EQ(refused.result.LatencyMs, 0);
  EXPECT_EQ(refused.result.ErrorMessage, refused.error->message());
  EXPECT_THAT(refused.error->message(), ::testing::StartsWith("Get \"http://127.0.0.1:"));

  fake.OnAny(FakeReply::Hang());
  auto opts = at(fake.BaseURL());
  opts.timeout = std::chrono::milliseconds(200);  // stands in for the 10 s limit
  auto late = llm::ValidateProvider("mistral", "key-1", opts);
  ASSERT_TRUE(late.error.has_value());
  EXPECT_EQ(late.error->message(), "Get \"" + fake.BaseURL() + "/v1/models\": context deadline exceeded");
  EXPECT_EQ(late.result.StatusCode, 0);
}

TEST(ValidateProvider, GoogleTriesQueryThenHeaderThenAPing) {
  struct Case {
    std::string name;
    int queryStatus, headerStatus, pingStatus;
    size_t requests;
    int status;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"query form accepted", 200, 0, 0, 1, 200, true},
      {"header form accepted", 400, 200, 0, 2, 200, true},
      {"only the ping accepted", 400, 403, 200, 3, 200, true},
      {"rejected everywhere reports the first attempt", 400, 403, 401, 3, 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.On("GET", "/v1beta/models", [&](const testsupport::RecordedRequest& r) {
      int status = r.Query("key").empty() ? c.headerStatus : c.queryStatus;
      return FakeReply::Text("attempt " + std::to_string(status), status, "application/json");
    });
    fake.On("POST", "/v1beta/models/gemini-flash-latest:generateContent",
            FakeReply::Text("ping " + std::to_string(c.pingStatus), c.pingStatus, "application/json"));
    auto v = llm::ValidateProvider("Gemini", "key-1", at(fake.BaseURL()));
    ASSERT_FALSE(v.error.has_value());
    EXPECT_EQ(v.result.IsValid, c.valid);
    EXPECT_EQ(v.result.StatusCode, c.status);
    EXPECT_EQ(fake.RequestCount(), c.requests);
    if (c.requests >= 2) {
      auto second = fake.Requests()[1];
      EXPECT_EQ(second.Header("X-goog-api-key"), "key-1");
      EXPECT_TRUE(second.query.empty());
    }
    if (c.requests == 3) {
      auto third = fake.Requests()[2];
      EXPECT_EQ(third.Json(), json::parse(R"({"contents":[{"parts":[{"text":"ping"}]}]})"));
      EXPECT_EQ(third.Header("Content-Type"), "application/json");
    }
    if (!c.valid) EXPECT_EQ(v.result.ErrorMessage, "attempt 400");
  }
}

TEST(ValidateProvider, GoogleKeyNeverInAFailure) {
  const std::string secret = "AIzaSy-very-secret";
  auto v = llm::ValidateProvider("google", secret, at(FakeProvider::UnreachableURL()));
  ASSERT_TRUE(v.error.has_value());
  EXPECT_EQ(v.error->message().find(secret), std::string::npos) << v.error->message();
  EXPECT_EQ(v.result.ErrorMessage.find(secret), std::string::npos);

  // A key that cannot stand in an address: no request can be built.
  auto bad = llm::ValidateProvider("google", "bad\nkey", at(FakeProvider::UnreachableURL()));
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_FALSE(bad.result.IsValid);
  EXPECT_EQ(bad.error->message().find("bad\nkey"), std::string::npos);
}

TEST(ValidationResultJson, CarriesNoBody) {
  llm::ValidationResult r{true, 12, 200, "", "secret body"};
  EXPECT_EQ(json(r).dump(), R"({"error_message":"","is_valid":true,"latency_ms":12,"status_code":200})");
}

}  // namespace
