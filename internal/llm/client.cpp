/*
 * Routes one Generate call to a per-provider request builder and gives those builders their shared
 * pieces. Generate splits the model ID into a provider and a model part. It finds a config by the
 * exact ID, or else by the first configured ID with the same provider prefix, then picks a builder
 * by provider name and runs it once with a Call record. Builders fill Call::key through resolveKey
 * and send through post, and Generate scrubs that key from any failure text. Base addresses come
 * from the overrides first, then from the fixed public host table.
 */
#include "llm/client.h"

#include <nlohmann/json.hpp>

#include "eventloop/loop_step.h"
#include "keystore/keystore.h"
#include "llm/reply.h"
#include "logging/logging.h"
#include "platform/text.h"

namespace llm {

using platform::Result;

namespace {

// The public API host of each provider, over HTTPS.
const BaseURLs& publicHosts() {
  static const BaseURLs hosts = {
      {"openai", "https://api.openai.com"},
      {"openrouter", "https://openrouter.ai"},
      {"google", "https://generativelanguage.googleapis.com"},
      {"nvidia", "https://integrate.api.nvidia.com"},
      {"anthropic", "https://api.anthropic.com"},
      {"groq", "https://api.groq.com"},
      {"deepseek", "https://api.deepseek.com"},
      {"mistral", "https://api.mistral.ai"},
      {"moonshot", "https://api.moonshot.ai"},
      {"alibaba", "https://dashscope-intl.aliyuncs.com"},
      {"z-ai", "https://api.z.ai"},
      {"zhipu", "https://open.bigmodel.cn"},
      {"dashscope", "https://dashscope.aliyuncs.com"},
  };
  return hosts;
}

}  // namespace

void to_json(nlohmann::json& j, const GenerateResponse& r) {
  j = nlohmann::json{{"text", r.Text}};
  if (!r.ReasoningContent.empty()) j["reasoning_content"] = r.ReasoningContent;
}

std::string ProviderBaseURL(const BaseURLs& overrides, std::string_view name) {
  // Overrides win over the public table; a name found in neither gives an empty string, not an
  // error.
  if (auto it = overrides.find(name); it != overrides.end()) return it->second;
  if (auto it = publicHosts().find(name); it != publicHosts().end()) return it->second;
  return {};
}

Client::Client(const std::vector<LLMConfig>& llms, std::shared_ptr<keystore::Store> keys, ClientOptions options)
    : httpClient_(HttpClientOptions{options.timeout}), keys_(std::move(keys)), options_(std::move(options)) {
  // A later config with the same ID replaces an earlier one.
  for (const auto& cfg : llms) llms_.insert_or_assign(cfg.ID, cfg);
}

std::shared_ptr<Client> NewClient(const std::vector<LLMConfig>& llms, std::shared_ptr<keystore::Store> keys) {
  return std::make_shared<Client>(llms, std::move(keys));
}

Result<GenerateResponse> Client::Generate(const platform::Context& ctx, std::string_view modelID,
                                          std::string_view userID, std::string_view prompt, int64_t maxTokens,
                                          double temperature, const ThinkingConfig* thinking,
                                          bool enableThinking) const {
  std::string providerName;
  std::string modelPart(modelID);
  // The split is at the first slash and only the provider part is lower-cased: "OpenAI/meta/llama"
  // gives provider "openai" and model "meta/llama". With no slash the provider stays empty and the
  // model part is the whole ID.
  if (auto slash = modelID.find('/'); slash != std::string_view::npos) {
    providerName = platform::LowerASCII(modelID.substr(0, slash));
    modelPart = std::string(modelID.substr(slash + 1));
  }

  const LLMConfig* found = nullptr;
  // The exact, case-sensitive ID is tried first; its configured Provider is used only when the ID
  // carried no prefix.
  if (auto it = llms_.find(std::string(modelID)); it != llms_.end()) {
    found = &it->second;
    if (providerName.empty()) providerName = platform::LowerASCII(found->Provider);
  } else if (!providerName.empty()) {
    // Fallback: the first entry in sorted ID order whose lower-cased ID starts with "provider/".
    // It lends only metadata, since Model is overwritten below.
    std::string prefix = providerName + "/";
    for (const auto& [id, cfg] : llms_) {
      if (platform::LowerASCII(id).starts_with(prefix)) {
        found = &cfg;
        logging::InfoLogger.Printf("Using config from {} for model metadata (actual model: {})", id, modelID);
        break;
      }
    }
  }

  // Keys are lower-case to match the lowered provider name; aliases share one builder. "openai" is
  // absent because it chooses between two builders by model name.
  static const std::map<std::string, Builder, std::less<>> dispatch = {
      {"openrouter", &Client::generateOpenRouter}, {"google", &Client::generateGoogle},
      {"gemini", &Client::generateGoogle},         {"nvidia", &Client::generateNvidia},
      {"anthropic", &Client::generateAnthropic},   {"groq", &Client::generateGroq},
      {"deepseek", &Client::generateDeepSeek},     {"mistral", &Client::generateMistral},
      {"moonshot", &Client::generateMoonshot},     {"moonshotai", &Client::generateMoonshot},
      {"alibaba", &Client::generateAlibaba},       {"dashscope", &Client::generateAlibaba},
      {"zai", &Client::generateZAI},               {"z-ai", &Client::generateZAI},
      {"z.ai", &Client::generateZAI},              {"zhipu", &Client::generateZAI},
  };

  // A bare name missing from the table leaves the provider empty, which matches nothing and ends
  // at "unknown provider".
  Builder builder = nullptr;
  if (providerName == "openai") {
    builder = isOpenAIResponsesModel(modelPart) ? &Client::generateOpenAIResponses : &Client::generateOpenAI;
  } else if (auto it = dispatch.find(providerName); it != dispatch.end()) {
    builder = it->second;
  } else if (providerName == "local" || providerName == "llamacpp" || providerName == "llama_cpp") {
    // Local runtimes are reached through the HTTP layer's forwarders; answering
    // here with a placeholder would pass a non-answer off as the model's.
    return platform::Fail("model '{}' is served by the local forwarders, not by the provider client", modelID);
  } else {
    return platform::Fail("unknown provider for model '{}'", modelID);
  }

  // A copy, so overwriting Model leaves the stored table unchanged; with no config, only Provider
  // is set.
  LLMConfig config;
  if (found != nullptr) {
    config = *found;
  } else {
    config.Provider = providerName;
  }
  config.Model = modelPart;
  // The key starts empty; builders set it through the mutable field so the scrub below can see it.
  Call call{ctx, userID, prompt, config, maxTokens, temperature, thinking, enableThinking, {}};
  auto result = (this->*builder)(call);
  // The error is rebuilt, keeping its code, only when redaction changed the text.
  if (!result && !call.key.empty()) {
    // Providers may echo the key in an error body.
    std::string text = reply::Redact(result.error().message(), call.key);
    if (text != result.error().message()) return platform::Fail(platform::Error(std::move(text), result.error().code()));
  }
  return result;
}

// User keys under every listed name are tried before any system key; with no store, the result is
// empty and builders report no key.
std::string Client::resolveKey(std::string_view userID, std::initializer_list<std::string_view> userNames,
                               std::initializer_list<std::string_view> systemNames) const {
  if (!keys_) return {};
  for (auto name : userNames) {
    if (auto key = keys_->GetUserKey(userID, name); !key.empty()) return key;
  }
  for (auto name : systemNames) {
    if (auto key = keys_->GetKey(name); !key.empty()) return key;
  }
  return {};
}

Result<HttpResponse> Client::post(const Call& c, std::string url, Headers headers,
                                  const std::function<nlohmann::json()>& build) const {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Appended after the caller's headers.
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = eventloop::OffLoopIfLarge(
      c.prompt.size(), [&] { return build().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); });
  return httpClient_.Do(c.ctx, request);
}

}  // namespace llm
