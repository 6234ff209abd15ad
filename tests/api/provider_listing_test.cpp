// The plain listing helpers: provider names, model-id lists in every
// provider's wire shape, the non-chat filter and the capability flags.

#include "api/provider_listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_provider.h"

namespace {

using nlohmann::json;
namespace wire = testsupport::wire;

TEST(ProviderListing, NormalizeProvidersTrimsLowersAndDropsRepeatsInOrder) {
  EXPECT_EQ(api::normalizeProviders({"OpenAI", " openai ", "", "  ", "Groq", "gemini", "GROQ"}),
            (std::vector<std::string>{"openai", "groq", "gemini"}));
  EXPECT_TRUE(api::normalizeProviders({}).empty());
}

TEST(ProviderListing, NonChatIdsAreDroppedCaseKept) {
  EXPECT_EQ(api::filterNonChatModels({"gpt-4o", "text-embedding-3-small", "whisper-1", "tts-1",
                                      "gpt-4o-realtime-preview", "gpt-4o-audio-preview", "gpt-4o-mini-tts",
                                      "DALL-E-3", "gpt-image-1", "omni-moderation-latest", "babbage-002",
                                      "davinci-002", "codex-mini", "gpt-oss-120b", "Embedding-v2",
                                      "gpt-4o-mini-tts-x", "gpt-4o-transcription", "o3-mini"}),
            (std::vector<std::string>{"gpt-4o", "gpt-4o-mini-tts", "o3-mini"}));
}

TEST(ProviderListing, ParseModelIDsReadsEveryWireShape) {
  struct Case {
    const char* name;
    json doc;
    bool strip;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"openai data", wire::ModelList({"gpt-4o", "gpt-4o", " a ", "whisper-1"}), false, {"a", "gpt-4o"}},
      {"google models/ stripped", wire::GeminiModelList({"gemini-pro", "gemini-2.5-flash"}), true,
       {"gemini-2.5-flash", "gemini-pro"}},
      {"google not stripped without the flag", wire::GeminiModelList({"gemini-pro"}), false, {"models/gemini-pro"}},
      {"dashscope output.models", wire::DashScopeModelList({"qwen-max", "qwen-plus"}), true, {"qwen-max", "qwen-plus"}},
      {"first text key of each item",
       json{{"data", json::array({json{{"id", 5}, {"name", "n1"}}, json{{"model_id", "m2"}}, "bare", json{{"x", 1}}})}},
       false,
       {"m2", "n1"}},
      {"all three places", json{{"data", json::array({{{"id", "c"}}})}, {"models", json::array({{{"id", "b"}}})},
                                {"output", {{"models", json::array({{{"id", "a"}}})}}}},
       false, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    auto got = api::parseModelIDs(c.doc, c.strip);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  for (const json& empty : {json::object(), json{{"data", json::array()}}, wire::ModelList({"tts-1"})}) {
    auto got = api::parseModelIDs(empty, false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "no models found in response");
  }
}

TEST(ProviderListing, ParseProviderModelsStripsForTheNamedProvidersOnly) {
  const std::string body = json{{"data", json::array({{{"id", "models/x"}}})}}.dump();
  for (const char* p : {"openrouter", " Google ", "gemini", "alibaba", "dashscope"}) {
    EXPECT_EQ(api::parseProviderModels(p, body).value(), std::vector<std::string>{"x"}) << p;
  }
  EXPECT_EQ(api::parseProviderModels("openai", body).value(), std::vector<std::string>{"models/x"});
  EXPECT_EQ(api::parseProviderModels("openai", "").error().message(), "empty response body");
  EXPECT_FALSE(api::parseProviderModels("openai", "{not json").has_value());
}

TEST(ProviderListing, ParameterNamesCompareTrimmedWithoutCase) {
  EXPECT_TRUE(api::hasAnyParameter(api::parseStringArray(json::array({" Tool_Choice ", 3})), {"tools", "tool_choice"}));
  EXPECT_FALSE(api::hasAnyParameter(api::parseStringArray(json::array({"temperature"})), {"tools"}));
  EXPECT_TRUE(api::parseStringArray(json("tools")).empty());
  EXPECT_EQ(api::parseStringArray(json::array({" a ", "", "  ", "b"})), (std::vector<std::string>{"a", "b"}));
}

TEST(ProviderListing, UnknownProviderIsNotAsked) {
  auto got = api::fetchProviderModels(platform::Context::Background(), {}, " DashScope ", "k");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "unsupported provider dashscope");
}

TEST(ProviderListing, HttpErrorCarriesStatusAndTrimmedBody) {
  testsupport::FakeProvider fake;
  fake.On("GET", "/v1/models", testsupport::FakeReply::Text("  bad key \n", 401));
  auto got = api::fetchProviderModels(platform::Context::Background(), {{"openai", fake.BaseURL()}}, "openai", "sk-1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "http 401: bad key");
}

TEST(ProviderListing, HttpErrorIsQuotedByItsFirstThousandBytesWithoutTheKey) {
  testsupport::FakeProvider fake;
  const std::string filler(2 << 20, 'x');
  fake.On("GET", "/v1/models", testsupport::FakeReply::Text("bad key k-secret " + filler, 401));
  auto got =
      api::fetchProviderModels(platform::Context::Background(), {{"openai", fake.BaseURL()}}, "openai", "k-secret");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "http 401: " + ("bad key [redacted] " + filler).substr(0, 1000) + "...");
}

TEST(ProviderListing, GoogleKeyNeverReachesAnErrorText) {
  const std::string where = testsupport::FakeProvider::UnreachableURL();
  auto got = api::fetchGeminiModels(platform::Context::Background(), {{"google", where}}, "AIza-secret-key");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message().find("AIza-secret-key"), std::string::npos) << got.error().message();
}

TEST(ProviderListing, OpenRouterCapabilitiesFromTheModelList) {
  testsupport::FakeProvider fake;
  json list = wire::OpenRouterModelList({
      {.id = "Models/OpenAI/GPT-4o", .supported_parameters = {" Tool_Choice ", "response_format"},
       .context_length = 128000, .input_modalities = {"text", "image"}, .max_completion_tokens = 16384,
       .is_moderated = true},
      {.id = "deepseek/deepseek-r1", .supported_parameters = {"include_reasoning", "parallel_tool_calls"}},
      {.id = "deepseek/deepseek-r1", .supported_parameters = {"reasoning"}, .context_length = 64000},
  });
  list["data"].push_back({{"id", ""}});
  list["data"].push_back("not an object");
  fake.On("GET", "/api/v1/models", testsupport::FakeReply::Json(list));
  auto caps = api::fetchOpenRouterModelCapabilities(platform::Context::Background(), {{"openrouter", fake.BaseURL()}});
  ASSERT_TRUE(caps.has_value()) << caps.error().message();
  ASSERT_EQ(caps->size(), 2u);
  const auto& gpt = caps->at("openai/gpt-4o");
  EXPECT_EQ(gpt.CanonicalSlug, "openai/gpt-4o");
  EXPECT_TRUE(gpt.SupportsTools);
  EXPECT_TRUE(gpt.SupportsStructured);
  EXPECT_FALSE(gpt.SupportsReasoning);
  EXPECT_EQ(gpt.ContextLength, 128000);
  EXPECT_EQ(gpt.MaxCompletionTokens, 16384);
  EXPECT_TRUE(gpt.IsModerated);
  EXPECT_EQ(gpt.InputModalities, (std::vector<std::string>{"text", "image"}));
  const auto& r1 = caps->at("deepseek/deepseek-r1");  // the later item wins
  EXPECT_TRUE(r1.SupportsReasoning);
  EXPECT_FALSE(r1.SupportsTools);
  EXPECT_EQ(r1.ContextLength, 64000);

  fake.On("GET", "/api/v1/models", testsupport::FakeReply::Json(json{{"data", json::array()}}));
  EXPECT_EQ(api::fetchOpenRouterModelCapabilities(platform::Context::Background(), {{"openrouter", fake.BaseURL()}})
                .error()
                .message(),
            "openrouter response missing data[]");
  fake.On("GET", "/api/v1/models", testsupport::FakeReply::Json(json{{"data", json::array({{{"id", 1}}})}}));
  EXPECT_EQ(api::fetchOpenRouterModelCapabilities(platform::Context::Background(), {{"openrouter", fake.BaseURL()}})
                .error()
                .message(),
            "openrouter capability parse returned no models");
}

}  // namespace
