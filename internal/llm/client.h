#pragma once
// The provider client: sends one prompt to a cloud model provider and gives
// back the answer text and, where the provider returns one, its reasoning.
// Built once at start-up over the model list and the key store and shared by
// every request task; it makes at most one provider request per call, and
// leaves retries and fallbacks to the caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/http_client.h"
#include "llm/llm_config.h"
#include "platform/context.h"
#include "platform/error.h"

namespace keystore {
class Store;
}

namespace llm {

struct GenerateResponse {
  std::string Text;
  std::string ReasoningContent;  // empty when the provider gave none
};
// {"text": ..., "reasoning_content": ...}, the latter left out when empty.
void to_json(nlohmann::json& j, const GenerateResponse& r);

struct ThinkingConfig {
  std::string Type;  // "enabled" asks for thinking
  int64_t BudgetTokens = 0;
};

// Provider names as the base-address table knows them.
namespace provider {
inline constexpr std::string_view kOpenAI = "openai";
inline constexpr std::string_view kOpenRouter = "openrouter";
inline constexpr std::string_view kGoogle = "google";
inline constexpr std::string_view kNvidia = "nvidia";
inline constexpr std::string_view kAnthropic = "anthropic";
inline constexpr std::string_view kGroq = "groq";
inline constexpr std::string_view kDeepSeek = "deepseek";
inline constexpr std::string_view kMistral = "mistral";
inline constexpr std::string_view kMoonshot = "moonshot";
inline constexpr std::string_view kAlibaba = "alibaba";
inline constexpr std::string_view kZAI = "z-ai";
// DashScope's main (not international) host, where its native model list lives.
inline constexpr std::string_view kDashScope = "dashscope";
}  // namespace provider

// Where each provider is reached: "scheme://host[:port]" by the names above.
// Unlisted providers use their public API host over HTTPS.
using BaseURLs = std::map<std::string, std::string, std::less<>>;

// The public API host of a provider (names above), or the override.
std::string ProviderBaseURL(const BaseURLs& overrides, std::string_view name);

struct ClientOptions {
  BaseURLs base_urls;                       // empty: the providers' public hosts
  std::chrono::milliseconds timeout{30000};  // overall limit of one provider call
};

class Client {
 public:
  Client(const std::vector<LLMConfig>& llms, std::shared_ptr<keystore::Store> keys, ClientOptions options = {});

  // Sends `prompt` to the model named by `modelID` ("provider/model", or a
  // bare name found in the table). `maxTokens` and `temperature` of 0 or less
  // leave the choice to the provider; `thinking` may be null.
  platform::Result<GenerateResponse> Generate(const platform::Context& ctx, std::string_view modelID,
                                              std::string_view userID, std::string_view prompt, int64_t maxTokens,
                                              double temperature, const ThinkingConfig* thinking,
                                              bool enableThinking) const;

  const std::map<std::string, LLMConfig>& LLMs() const { return llms_; }
  // The shared outbound client (30 s limit per call), for callers that talk to
  // other model servers with the same connection pool.
  const HttpClient& HTTP() const { return httpClient_; }
  // Where a provider (names above, plus "zhipu" for Zhipu's mainland host) is
  // reached, overrides first; and the Google base with its version segment.
  std::string BaseURL(std::string_view name) const { return ProviderBaseURL(options_.base_urls, name); }
  std::string GoogleBaseURL() const;
  // The hosts this client reaches providers at, for other calls to the same providers.
  const BaseURLs& BaseURLOverrides() const { return options_.base_urls; }

  // One call as every request builder receives it.
  struct Call {
    const platform::Context& ctx;
    std::string_view userID;
    std::string_view prompt;
    const LLMConfig& config;  // Model is the model part of the ID
    int64_t maxTokens;
    double temperature;
    const ThinkingConfig* thinking;
    bool enableThinking;
    mutable std::string key;  // the key in use, scrubbed from any failure text
  };

 private:
  using Builder = platform::Result<GenerateResponse> (Client::*)(const Call&) const;

  platform::Result<GenerateResponse> generateOpenAI(const Call& c) const;
  platform::Result<GenerateResponse> generateOpenAIResponses(const Call& c) const;
  platform::Result<GenerateResponse> generateOpenRouter(const Call& c) const;
  platform::Result<GenerateResponse> generateGoogle(const Call& c) const;
  platform::Result<GenerateResponse> generateNvidia(const Call& c) const;
  platform::Result<GenerateResponse> generateAnthropic(const Call& c) const;
  platform::Result<GenerateResponse> generateGroq(const Call& c) const;
  platform::Result<GenerateResponse> generateDeepSeek(const Call& c) const;
  platform::Result<GenerateResponse> generateMistral(const Call& c) const;
  platform::Result<GenerateResponse> generateMoonshot(const Call& c) const;
  platform::Result<GenerateResponse> generateAlibaba(const Call& c) const;
  platform::Result<GenerateResponse> generateZAI(const Call& c) const;

  // Key resolution: the user's keys under `userNames` in order, then the
  // system keys under `systemNames`; the first non-empty one wins.
  std::string resolveKey(std::string_view userID, std::initializer_list<std::string_view> userNames,
                         std::initializer_list<std::string_view> systemNames) const;
  // Sends the JSON body `build` makes as one POST through the shared client.
  // The body carries the prompt: a long one is built and written out on the
  // blocking pool, as the reply to it is read there (eventloop::OffLoopIfLarge).
  platform::Result<HttpResponse> post(const Call& c, std::string url, Headers headers,
                                      const std::function<nlohmann::json()>& build) const;
  // The chat-completions builders that differ only in host, path, key names and texts.
  struct ChatSpec;
  platform::Result<GenerateResponse> generateChat(const Call& c, const ChatSpec& spec) const;
  std::string baseURL(std::string_view name) const { return ProviderBaseURL(options_.base_urls, name); }

  HttpClient httpClient_;
  std::map<std::string, LLMConfig> llms_;
  std::shared_ptr<keystore::Store> keys_;
  ClientOptions options_;
};

std::shared_ptr<Client> NewClient(const std::vector<LLMConfig>& llms, std::shared_ptr<keystore::Store> keys);

// Model-name rules of the OpenAI builders.
bool isOpenAIResponsesModel(std::string_view model);
bool usesOpenAIChatMaxCompletionTokens(std::string_view model);
// The generic text search over a raw Responses reply; empty when none.
std::string extractTextFromOpenAIResponsesRaw(std::string_view body);
// GOOGLE_API_BASE without trailing "/", else the public base ending in "/v1beta".
std::string googleBaseURL();

}  // namespace llm
