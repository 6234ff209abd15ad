// Providers that speak the OpenAI chat-completions format: NVIDIA, Groq,
// DeepSeek, Mistral, Moonshot, Alibaba DashScope and Z.AI.

#include <nlohmann/json.hpp>

#include "eventloop/loop_step.h"
#include "llm/client.h"
#include "llm/reply.h"

namespace llm {

using nlohmann::json;
using platform::Result;

namespace {

json chatBody(const Client::Call& c) {
  json body = {{"model", c.config.Model}, {"messages", json::array({{{"role", "user"}, {"content", c.prompt}}})}};
  if (c.maxTokens > 0) body["max_tokens"] = c.maxTokens;
  if (c.temperature > 0) body["temperature"] = c.temperature;
  return body;
}


}  // namespace

struct Client::ChatSpec {
  std::string_view base;   // base-address name
  std::string_view path;
  std::initializer_list<std::string_view> userKeys;  // per-user key names, in order; no system key
  std::string_view keyName;                          // as the no-key failure names the provider
  std::string_view errorName;                        // as the status failure names the provider
  bool readsReasoning;                               // "reasoning_content" of the message
};

Result<GenerateResponse> Client::generateChat(const Call& c, const ChatSpec& spec) const {
  c.key = resolveKey(c.userID, spec.userKeys, {});
  if (c.key.empty()) {
    return platform::Fail("no api key configured for provider '{}' for user '{}'", spec.keyName, c.userID);
  }
  auto resp = post(c, baseURL(spec.base) + std::string(spec.path), Headers{BearerAuth(c.key)}, [&] {
    json body = chatBody(c);
    if (spec.base == provider::kAlibaba && c.enableThinking) body["enable_thinking"] = true;
    return body;
  });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return platform::Fail("{} error {}: {}", spec.errorName, resp->status, reply::Cut(resp->body, c.key));
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    auto read = spec.readsReasoning ? reply::ChatMessages(*doc, {"content", "reasoning_content"})
                                    : reply::ChatMessages(*doc, {"content"});
    if (!read) return std::unexpected(read.error());
    if (read->empty()) return platform::Fail("no choices in response");
    auto& first = read->front();
    return GenerateResponse{std::move(first[0]), spec.readsReasoning ? std::move(first[1]) : std::string()};
  });
}

Result<GenerateResponse> Client::generateGroq(const Call& c) const {
  return generateChat(c, {provider::kGroq, "/openai/v1/chat/completions", {"groq"}, "groq", "groq", false});
}

Result<GenerateResponse> Client::generateDeepSeek(const Call& c) const {
  return generateChat(c, {provider::kDeepSeek, "/v1/chat/completions", {"deepseek"}, "deepseek", "deepseek", true});
}

Result<GenerateResponse> Client::generateMoonshot(const Call& c) const {
  return generateChat(
      c, {provider::kMoonshot, "/v1/chat/completions", {"moonshotai", "moonshot"}, "moonshot", "moonshot", false});
}

Result<GenerateResponse> Client::generateAlibaba(const Call& c) const {
  return generateChat(c, {provider::kAlibaba, "/compatible-mode/v1/chat/completions", {"alibaba", "dashscope"},
                          "alibaba", "alibaba", true});
}

Result<GenerateResponse> Client::generateZAI(const Call& c) const {
  return generateChat(c, {provider::kZAI, "/api/paas/v4/chat/completions", {"z-ai", "zai", "z.ai", "zhipu"}, "z.ai",
                          "z-ai", false});
}

Result<GenerateResponse> Client::generateNvidia(const Call& c) const {
  c.key = resolveKey(c.userID, {"nvidia"}, {"nvidia"});
  if (c.key.empty()) return platform::Fail("no api key configured for provider 'nvidia'");

  auto resp = post(c, baseURL(provider::kNvidia) + "/v1/chat/completions", Headers{BearerAuth(c.key)},
                   [&] { return chatBody(c); });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return platform::Fail("nvidia error: {}", resp->StatusLine());
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    auto read = reply::ChatMessages(*doc, {"content"});
    if (!read) return std::unexpected(read.error());
    if (read->empty()) return platform::Fail("no choices in response");
    return GenerateResponse{std::move(read->front()[0]), {}};
  });
}

// Mistral's content is either a text or a list of typed chunks, thinking
// chunks carrying their own list of texts.
Result<GenerateResponse> Client::generateMistral(const Call& c) const {
  c.key = resolveKey(c.userID, {"mistral"}, {});
  if (c.key.empty()) return platform::Fail("no api key configured for provider 'mistral' for user '{}'", c.userID);

  auto resp = post(c, baseURL(provider::kMistral) + "/v1/chat/completions", Headers{BearerAuth(c.key)},
                   [&] { return chatBody(c); });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return platform::Fail("mistral error {}: {}", resp->status, reply::Cut(resp->body, c.key));
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    // Content stays raw here; only "reasoning_content" has a fixed type.
    auto read = reply::ChatMessages(*doc, {"reasoning_content"});
    if (!read) return std::unexpected(read.error());
    if (read->empty()) return platform::Fail("no choices in response");
    auto choices = reply::Objects(*doc, "choices", "choices");
    const json& message = **reply::Object(*choices->front(), "message", "choices.message");

    GenerateResponse out;
    auto content = message.find("content");
    if (content != message.end() && !content->is_null()) {
      if (content->is_string()) {
        out.Text = content->get<std::string>();
      } else if (content->is_array()) {
        // Chunks are read loosely: a chunk that does not fit the shape leaves
        // text and reasoning empty, as an undecodable content does.
        GenerateResponse chunks;
        bool fits = true;
        for (const auto& chunk : *content) {
          if (chunk.is_null()) continue;
          if (!chunk.is_object()) {
            fits = false;
            break;
          }
          auto type = reply::Text(chunk, "type", "type");
          auto text = reply::Text(chunk, "text", "text");
          auto thinking = reply::Objects(chunk, "thinking", "thinking");
          if (!type || !text || !thinking) {
            fits = false;
            break;
          }
          if (*type == "text") {
            chunks.Text += *text;
          } else if (*type == "thinking") {
            for (const json* piece : *thinking) {
              auto pieceText = reply::Text(*piece, "text", "text");
              auto pieceType = reply::Text(*piece, "type", "type");
              if (!pieceText || !pieceType) {
                fits = false;
                break;
              }
              chunks.ReasoningContent += *pieceText;
            }
            if (!fits) break;
          }
        }
        if (fits) out = std::move(chunks);
      }
    }
    if (!read->front()[0].empty()) out.ReasoningContent = std::move(read->front()[0]);
    return out;
  });
}

}  // namespace llm
