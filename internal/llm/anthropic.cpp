// Anthropic Messages API.

#include <nlohmann/json.hpp>

#include "eventloop/loop_step.h"
#include "llm/client.h"
#include "llm/reply.h"

namespace llm {

using nlohmann::json;
using platform::Result;

Result<GenerateResponse> Client::generateAnthropic(const Call& c) const {
  c.key = resolveKey(c.userID, {"anthropic"}, {});
  if (c.key.empty()) return platform::Fail("no api key configured for provider 'anthropic' for user '{}'", c.userID);

  Headers headers = {{"x-api-key", c.key}, {"anthropic-version", "2023-06-01"}};
  auto resp = post(c, baseURL(provider::kAnthropic) + "/v1/messages", std::move(headers), [&] {
    json body = {{"model", c.config.Model},
                 {"messages", json::array({{{"role", "user"}, {"content", c.prompt}}})},
                 {"max_tokens", c.maxTokens > 0 ? c.maxTokens : int64_t{1024}}};
    if (c.temperature > 0) body["temperature"] = c.temperature;
    if (c.thinking != nullptr && !c.thinking->Type.empty()) {
      body["thinking"] = {{"type", c.thinking->Type}, {"budget_tokens", c.thinking->BudgetTokens}};
    }
    return body;
  });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return platform::Fail("anthropic error {}: {}", resp->status, reply::Cut(resp->body, c.key));
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    auto blocks = reply::Objects(*doc, "content", "content");
    if (!blocks) return std::unexpected(blocks.error());
    std::string text, thinking;
    bool anyText = false;
    for (const json* block : *blocks) {
      auto type = reply::Text(*block, "type", "content.type");
      if (!type) return std::unexpected(type.error());
      auto blockText = reply::Text(*block, "text", "content.text");
      if (!blockText) return std::unexpected(blockText.error());
      auto blockThinking = reply::Text(*block, "thinking", "content.thinking");
      if (!blockThinking) return std::unexpected(blockThinking.error());
      if (*type == "text" && !blockText->empty()) {
        text += *blockText;
        anyText = true;
      } else if (*type == "thinking" && !blockThinking->empty()) {
        thinking += *blockThinking;
      }
    }
    if (blocks->empty()) return platform::Fail("no content in response");
    if (!anyText) return platform::Fail("no text content in anthropic response");
    return GenerateResponse{std::move(text), std::move(thinking)};
  });
}

}  // namespace llm
