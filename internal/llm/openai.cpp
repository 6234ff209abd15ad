// OpenAI: chat completions and the Responses API (gpt-5 family).

#include <nlohmann/json.hpp>

#include "eventloop/loop_step.h"
#include "llm/client.h"
#include "llm/reply.h"
#include "logging/logging.h"
#include "platform/json.h"
#include "platform/text.h"

namespace llm {

using nlohmann::json;
using platform::Result;

bool isOpenAIResponsesModel(std::string_view model) {
  return platform::LowerASCII(platform::TrimSpace(model)).starts_with("gpt-5");
}

bool usesOpenAIChatMaxCompletionTokens(std::string_view model) {
  return model.starts_with("o") || model.find("gpt-5") != std::string_view::npos;
}

std::string extractTextFromOpenAIResponsesRaw(std::string_view body) {
  json doc = platform::ParseJSON(body, false);
  if (!doc.is_object()) return {};
  auto nonBlank = [](const json& obj, std::string_view key) -> std::string {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return {};
    return std::string(platform::TrimSpace(it->get_ref<const std::string&>()));
  };
  if (auto t = nonBlank(doc, "output_text"); !t.empty()) return t;
  auto output = doc.find("output");
  if (output == doc.end() || !output->is_array()) return {};
  for (const auto& item : *output) {
    if (!item.is_object()) continue;
    if (auto t = nonBlank(item, "text"); !t.empty()) return t;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      if (auto t = nonBlank(part, "text"); !t.empty()) return t;
      if (auto text = part.find("text"); text != part.end() && text->is_object()) {
        if (auto t = nonBlank(*text, "value"); !t.empty()) return t;
      }
    }
  }
  return {};
}

Result<GenerateResponse> Client::generateOpenAI(const Call& c) const {
  c.key = resolveKey(c.userID, {"openai"}, {"openai"});
  if (c.key.empty()) return platform::Fail("no api key configured for provider 'openai'");

  auto resp = post(c, baseURL(provider::kOpenAI) + "/v1/chat/completions", Headers{BearerAuth(c.key)}, [&] {
    json body = {{"model", c.config.Model}, {"messages", json::array({{{"role", "user"}, {"content", c.prompt}}})}};
    if (c.maxTokens > 0) {
      bool completion = usesOpenAIChatMaxCompletionTokens(platform::LowerASCII(platform::TrimSpace(c.config.Model)));
      body[completion ? "max_completion_tokens" : "max_tokens"] = c.maxTokens;
    }
    if (c.temperature > 0) body["temperature"] = c.temperature;
    return body;
  });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return platform::Fail("openai error {}: {}", resp->status, reply::Cut(resp->body, c.key));
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    auto read = reply::ChatMessages(*doc, {"content", "reasoning"});
    if (!read) return std::unexpected(read.error());
    if (read->empty()) {
      logging::ErrorLogger.Printf("openai empty choices: model={} body={}", c.config.Model, reply::Cut(resp->body, c.key));
      return platform::Fail("no choices in response");
    }
    auto& first = read->front();
    if (platform::TrimSpace(first[0]).empty()) {
      logging::ErrorLogger.Printf("openai empty content: model={} body={}", c.config.Model, reply::Cut(resp->body, c.key));
      return platform::Fail("empty content in response");
    }
    return GenerateResponse{std::move(first[0]), std::move(first[1])};
  });
}

Result<GenerateResponse> Client::generateOpenAIResponses(const Call& c) const {
  c.key = resolveKey(c.userID, {"openai"}, {"openai"});
  if (c.key.empty()) return platform::Fail("no api key configured for provider 'openai'");

  auto resp = post(c, baseURL(provider::kOpenAI) + "/v1/responses", Headers{BearerAuth(c.key)}, [&] {
    json body = {{"model", c.config.Model}, {"input", c.prompt}};
    if (c.maxTokens > 0) body["max_output_tokens"] = c.maxTokens;
    return body;
  });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return platform::Fail("openai error {}: {}", resp->status, reply::Cut(resp->body, c.key));
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    auto outputText = reply::Text(*doc, "output_text", "output_text");
    if (!outputText) return std::unexpected(outputText.error());
    auto output = reply::Objects(*doc, "output", "output");
    if (!output) return std::unexpected(output.error());
    std::string text;
    for (const json* item : *output) {
      auto parts = reply::Objects(*item, "content", "output.content");
      if (!parts) return std::unexpected(parts.error());
      for (const json* part : *parts) {
        auto type = reply::Text(*part, "type", "output.content.type");
        if (!type) return std::unexpected(type.error());
        auto partText = reply::Text(*part, "text", "output.content.text");
        if (!partText) return std::unexpected(partText.error());
        if (text.empty() && (*type == "output_text" || *type == "text") && !partText->empty()) text = *partText;
      }
    }
    if (!outputText->empty()) return GenerateResponse{std::move(*outputText), {}};
    if (!text.empty()) return GenerateResponse{std::move(text), {}};
    if (auto found = extractTextFromOpenAIResponsesRaw(resp->body); !found.empty()) {
      return GenerateResponse{std::move(found), {}};
    }
    logging::ErrorLogger.Printf("openai responses empty output: model={} body={}", c.config.Model,
                                reply::Cut(resp->body, c.key));
    return platform::Fail("no output text in response");
  });
}

Result<GenerateResponse> Client::generateOpenRouter(const Call& c) const {
  c.key = resolveKey(c.userID, {"openrouter"}, {"openrouter"});
  if (c.key.empty()) return platform::Fail("no api key configured for provider 'openrouter'");

  Headers headers = Headers{BearerAuth(c.key)};
  headers.emplace_back("HTTP-Referer", "http://localhost:4242");
  headers.emplace_back("X-Title", "Marvetide");
  auto resp = post(c, baseURL(provider::kOpenRouter) + "/api/v1/chat/completions", std::move(headers), [&] {
    std::string_view model = c.config.Model;
    if (model.ends_with(":free")) model.remove_suffix(5);
    json body = {{"model", model}, {"messages", json::array({{{"role", "user"}, {"content", c.prompt}}})}};
    if (c.maxTokens > 0) body["max_tokens"] = c.maxTokens;
    if (c.temperature > 0) body["temperature"] = c.temperature;
    return body;
  });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status > 299) return platform::Fail("openrouter error {}: {}", resp->status, reply::Cut(resp->body, c.key));
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    auto read = reply::ChatMessages(*doc, {"content", "reasoning"});
    if (!read) return std::unexpected(read.error());
    if (read->empty()) {
      logging::ErrorLogger.Printf("openrouter empty choices: model={} body={}", c.config.Model, reply::Cut(resp->body, c.key));
      return platform::Fail("no choices in response");
    }
    std::string text(platform::TrimSpace(read->front()[0]));
    if (text.empty()) text = std::string(platform::TrimSpace(read->front()[1]));
    if (text.empty()) {
      logging::ErrorLogger.Printf("openrouter empty content: model={} body={}", c.config.Model, reply::Cut(resp->body, c.key));
      return platform::Fail("empty content in response");
    }
    return GenerateResponse{std::move(text), {}};
  });
}

}  // namespace llm
