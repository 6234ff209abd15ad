// The tool-aware call to Anthropic's Messages API: OpenAI-style tools and
// tool calls converted to tool_use and tool_result blocks and back.

#include "chat/services.h"
#include "chat/tool_calls.h"
#include "chat/tool_calls_internal.h"
#include "llm/reply.h"
#include "platform/text.h"

namespace chat {

using nlohmann::json;
using platform::Result;

namespace {

// OpenAI's tool_choice in Anthropic's terms; nothing for values it has no word for.
std::optional<json> anthropicToolChoice(const std::optional<json>& choice) {
  if (!choice) return std::nullopt;
  const json& v = *choice;
  if (v.is_object()) {
    auto type = v.find("type");
    auto fn = v.find("function");
    // {"type":"function","function":{"name":N}} becomes {"type":"tool","name":N}; N is null when
    // the name is missing.
    if (type != v.end() && *type == "function" && fn != v.end() && fn->is_object()) {
      json name = fn->value("name", json());
      return json{{"type", "tool"}, {"name", name}};
    }
    return std::nullopt;
  }
  // Only string values match; "required" maps to Anthropic's "any".
  if (v == "auto") return json{{"type", "auto"}};
  if (v == "none") return json{{"type", "none"}};
  if (v == "required") return json{{"type", "any"}};
  return std::nullopt;
}

json anthropicBody(std::string_view model, const ChatCompletionRequest& req) {
  std::string system;
  json messages = json::array();
  for (const ChatMessage& m : req.Messages) {
    if (m.Role == "system") {
      // Each system message overwrites the last, so only the final one is sent.
      system = m.Content;
    } else if (m.Role == "assistant") {
      json blocks = json::array();
      if (!platform::TrimSpace(m.Content).empty()) blocks.push_back({{"type", "text"}, {"text", m.Content}});
      for (const ChatToolCall& call : m.ToolCalls) {
        blocks.push_back({{"type", "tool_use"},
                          {"id", call.ID},
                          {"name", call.Function.Name},
                          {"input", toolArgumentsObject<json>(call.Function.Arguments)}});
      }
      if (!blocks.empty()) messages.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
    } else if (m.Role == "tool") {
      // A tool reply travels as a user turn holding one tool_result block, linked to the call by
      // ToolCallID.
      messages.push_back(
          {{"role", "user"},
           {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", m.ToolCallID}, {"content", m.Content}}})}});
    } else {
      // Other roles, "user" included, are passed through as plain text content.
      messages.push_back({{"role", m.Role}, {"content", m.Content}});
    }
  }
  json body = {{"model", std::string(model)},
               {"messages", std::move(messages)},
               {"max_tokens", req.MaxTokens >= 1 ? req.MaxTokens : int64_t{1024}}};
  if (!system.empty()) body["system"] = system;
  if (req.Temperature > 0) body["temperature"] = req.Temperature;
  json tools = json::array();
  for (const auto& t : toolcalls::namedTools(req)) {
    json tool = {{"name", t.name}};
    if (!t.description.empty()) tool["description"] = t.description;
    // namedTools supplies a default schema, so input_schema is never missing.
    tool["input_schema"] = t.parameters;
    tools.push_back(std::move(tool));
  }
  if (!tools.empty()) body["tools"] = std::move(tools);
  if (auto choice = anthropicToolChoice(req.ToolChoice)) body["tool_choice"] = std::move(*choice);
  return body;
}

Result<toolAwareProviderResponse> decodeAnthropic(std::string_view body) {
  auto parseError = [](const platform::Error& e) {
    return platform::Fail(platform::Error(fmt::format("anthropic response parse error: {}", e.message())));
  };
  auto doc = llm::reply::Decode(body);
  if (!doc) return parseError(doc.error());
  auto blocks = llm::reply::Objects(*doc, "content", "content");
  if (!blocks) return parseError(blocks.error());
  toolAwareProviderResponse out;
  out.Message.Role = "assistant";
  for (const json* block : *blocks) {
    auto type = llm::reply::Text(*block, "type", "content.type");
    if (!type) return parseError(type.error());
    // Text and thinking are each concatenated across all blocks; other block types are ignored.
    if (*type == "text" || *type == "thinking") {
      // Anthropic holds a thinking block's text under "thinking".
      auto text = llm::reply::Text(*block, *type == "text" ? "text" : "thinking", "content." + *type);
      if (!text) return parseError(text.error());
      (*type == "text" ? out.Message.Content : out.Message.ReasoningContent) += *text;
    } else if (*type == "tool_use") {
      auto id = llm::reply::Text(*block, "id", "content.id");
      if (!id) return parseError(id.error());
      auto name = llm::reply::Text(*block, "name", "content.name");
      if (!name) return parseError(name.error());
      auto input = block->find("input");
      // The input object is serialized as the arguments text; a missing or null input becomes
      // "{}".
      std::string args = input == block->end() || input->is_null() ? "{}" : input->dump();
      out.Message.ToolCalls.push_back({std::move(*id), "function", {std::move(*name), std::move(args)}});
    }
  }
  auto stop = llm::reply::Text(*doc, "stop_reason", "stop_reason");
  if (!stop) return parseError(stop.error());
  // Only "tool_use" maps to "tool_calls"; every other stop reason, "max_tokens" included, reads as
  // "stop".
  out.FinishReason = *stop == "tool_use" ? "tool_calls" : "stop";
  if (out.Message.Content.empty() && out.Message.ToolCalls.empty()) {
    return platform::Fail("empty anthropic response (no text and no tool_use blocks)");
  }
  // Anthropic's input and output token counts fill the prompt and completion fields, 0 when
  // absent.
  out.PromptTokens = toolcalls::usageCount(*doc, "usage", "input_tokens");
  out.CompletionTokens = toolcalls::usageCount(*doc, "usage", "output_tokens");
  return out;
}

}  // namespace

Result<toolAwareProviderResponse> generateAnthropicToolAware(Services& s, const platform::Context& ctx,
                                                             const std::string& key, std::string_view model,
                                                             const ChatCompletionRequest& req) {
  // The API key goes in x-api-key rather than a bearer header, next to a fixed API version.
  llm::Headers headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  auto resp = toolcalls::postJSON(s, ctx, toolcalls::providerBase(s, "anthropic") + "/v1/messages",
                                  std::move(headers), anthropicBody(model, req), key);
  // The transport failure is returned as postJSON gave it, with the key already redacted.
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) {
    // An error reply quotes the body through quoteBody with the key, like the OpenAI-compatible
    // path.
    return platform::Fail("anthropic error {}: {}", resp->status, toolcalls::quoteBody(resp->body, key));
  }
  return decodeAnthropic(resp->body);
}

}  // namespace chat
