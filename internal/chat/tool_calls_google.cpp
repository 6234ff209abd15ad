// The tool-aware call to Google's generateContent: OpenAI-style tools and
// tool calls converted to function declarations, functionCall and
// functionResponse parts and back.

#include <chrono>
#include <map>

#include "chat/services.h"
#include "chat/text.h"
#include "chat/tool_calls.h"
#include "chat/tool_calls_internal.h"
#include "llm/reply.h"
#include "platform/text.h"

namespace chat {

using nlohmann::json;
using platform::Result;

namespace {

// Builds the generateContent body in one pass over the messages, so a tool result can only be
// named from assistant calls that come before it. Each system message replaces the one kept before
// it. Assistant turns become "model" contents, tool results become "function" contents, and every
// other role becomes a "user" text part.
json googleBody(const ChatCompletionRequest& req) {
  std::string system;
  json contents = json::array();
  // Google matches a function's result to its call by the function's name.
  std::map<std::string, std::string, std::less<>> callNames;
  for (const ChatMessage& m : req.Messages) {
    if (m.Role == "system") {
      system = m.Content;
    } else if (m.Role == "assistant") {
      json parts = json::array();
      // Whitespace-only assistant text is dropped, while user text below is kept verbatim even
      // when blank.
      if (!platform::TrimSpace(m.Content).empty()) parts.push_back({{"text", m.Content}});
      for (const ChatToolCall& call : m.ToolCalls) {
        // A call without an ID is still sent, but no later tool message can be matched to it by
        // ID.
        if (!call.ID.empty()) callNames[call.ID] = call.Function.Name;
        parts.push_back({{"functionCall",
                          {{"name", call.Function.Name}, {"args", toolcalls::parsedArguments(call.Function.Arguments)}}}});
      }
      // An assistant turn with no text and no calls adds no content at all.
      if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
    } else if (m.Role == "tool") {
      // The name is the function name of the earlier call with this ID, else the message's own
      // Name, else the raw ToolCallID. Example: an earlier call "c1" to "get_weather" makes a tool
      // message with ToolCallID "c1" answer "get_weather".
      std::string name = m.ToolCallID;
      if (auto it = callNames.find(m.ToolCallID); it != callNames.end() && !it->second.empty()) {
        name = it->second;
      } else if (!m.Name.empty()) {
        name = m.Name;
      }
      // The tool's text is wrapped as {"result": text} and is not parsed as JSON.
      contents.push_back(
          {{"role", "function"},
           {"parts", json::array({{{"functionResponse", {{"name", name}, {"response", {{"result", m.Content}}}}}}})}});
    } else {
      contents.push_back({{"role", "user"}, {"parts", json::array({{{"text", m.Content}}})}});
    }
  }
  json body = {{"contents", std::move(contents)}};
  if (!system.empty()) body["systemInstruction"] = {{"parts", json::array({{{"text", system}}})}};
  json declarations = json::array();
  for (const auto& t : toolcalls::namedTools(req)) {
    json decl = {{"name", t.name}};
    if (!t.description.empty()) decl["description"] = t.description;
    decl["parameters"] = t.parameters;
    declarations.push_back(std::move(decl));
  }
  // When namedTools yields nothing, the tools key is left out rather than sent as an empty
  // declaration list.
  if (!declarations.empty()) body["tools"] = json::array({{{"functionDeclarations", std::move(declarations)}}});
  json config = json::object();
  // Only positive values are sent, so a temperature of 0 leaves the provider's own default in
  // force.
  if (req.MaxTokens > 0) config["maxOutputTokens"] = req.MaxTokens;
  if (req.Temperature > 0) config["temperature"] = req.Temperature;
  // A thinking budget is sent only when the type is "enabled" and the budget is positive.
  if (req.Thinking && req.Thinking->Type == "enabled" && req.Thinking->BudgetTokens > 0) {
    config["thinkingConfig"] = {{"thinkingBudget", req.Thinking->BudgetTokens}};
  }
  if (!config.empty()) body["generationConfig"] = std::move(config);
  return body;
}

// Only the first candidate is read. The text, thought text and function calls of all its parts are
// gathered in order into one assistant message.
Result<toolAwareProviderResponse> decodeGoogle(std::string_view body) {
  auto parseError = [](const platform::Error& e) {
    return platform::Fail(platform::Error(fmt::format("google response parse error: {}", e.message())));
  };
  auto doc = llm::reply::Decode(body);
  if (!doc) return parseError(doc.error());
  auto candidates = llm::reply::Objects(*doc, "candidates", "candidates");
  if (!candidates) return parseError(candidates.error());
  if (candidates->empty()) return platform::Fail("google response missing candidates");
  const json& first = *candidates->front();
  auto content = llm::reply::Object(first, "content", "candidates.content");
  if (!content) return parseError(content.error());
  auto parts = llm::reply::Objects(**content, "parts", "candidates.content.parts");
  if (!parts) return parseError(parts.error());
  // A candidate whose parts list is empty fails the same way as having no candidates.
  if (parts->empty()) return platform::Fail("google response missing candidates");

  toolAwareProviderResponse out;
  out.Message.Role = "assistant";
  for (const json* part : *parts) {
    auto text = llm::reply::Text(*part, "text", "candidates.content.parts.text");
    if (!text) return parseError(text.error());
    // Gemini marks a thought summary with "thought": true and gives it as the
    // part's text; a text-valued "thought" is the thought itself.
    auto thought = part->find("thought");
    // A true "thought" flag sends the part's text to ReasoningContent instead of Content.
    if (thought != part->end() && thought->is_boolean() && thought->get<bool>()) {
      out.Message.ReasoningContent += *text;
    } else {
      out.Message.Content += *text;
      if (thought != part->end() && thought->is_string()) out.Message.ReasoningContent += thought->get<std::string>();
    }
    auto call = llm::reply::Object(*part, "functionCall", "candidates.content.parts.functionCall");
    if (!call) return parseError(call.error());
    // A part whose functionCall object is empty adds no tool call.
    if ((*call)->empty()) continue;
    auto name = llm::reply::Text(**call, "name", "candidates.content.parts.functionCall.name");
    if (!name) return parseError(name.error());
    auto args = (*call)->find("args");
    // Absent or null args become "{}". Any other value is serialized as given, so non-object args
    // still reach the caller as text.
    std::string arguments = args == (*call)->end() || args->is_null() ? "{}" : args->dump();
    out.Message.ToolCalls.push_back(
        {fmt::format("call_{}_{}", *name, unixNanos()), "function", {std::move(*name), std::move(arguments)}});
  }
  auto finish = llm::reply::Text(first, "finishReason", "candidates.finishReason");
  if (!finish) return parseError(finish.error());
  // Only "STOP" with at least one call maps to "tool_calls". Every other case, including any other
  // finishReason, maps to "stop".
  out.FinishReason = *finish == "STOP" && !out.Message.ToolCalls.empty() ? "tool_calls" : "stop";
  // Reasoning text alone does not count, so a reply made only of thoughts fails here.
  if (out.Message.Content.empty() && out.Message.ToolCalls.empty()) {
    return platform::Fail("empty google response (no text and no function calls)");
  }
  // Each count is 0 when usageMetadata or the field is missing, which lets the caller fall back to
  // estimates.
  out.PromptTokens = toolcalls::usageCount(*doc, "usageMetadata", "promptTokenCount");
  out.CompletionTokens = toolcalls::usageCount(*doc, "usageMetadata", "candidatesTokenCount");
  return out;
}

}  // namespace

Result<toolAwareProviderResponse> generateGoogleToolAware(Services& s, const platform::Context& ctx,
                                                          const std::string& key, std::string_view model,
                                                          const ChatCompletionRequest& req) {
  // The model is path-escaped and the key query-escaped. The key is also handed to postJSON and
  // quoteBody, so it is removed from failure text.
  std::string url = fmt::format("{}/models/{}:generateContent?key={}", toolcalls::googleBase(s),
                                llm::reply::PathEscape(model), llm::reply::QueryEscape(key));
  auto resp = toolcalls::postJSON(s, ctx, std::move(url), {}, googleBody(req), key);
  if (!resp) return std::unexpected(resp.error());
  // A status of 300 or above is an error quoting at most 1,000 bytes of the body. Lower statuses
  // are decoded.
  if (resp->status >= 300) {
    return platform::Fail("google error {}: {}", resp->status, toolcalls::quoteBody(resp->body, key));
  }
  return decodeGoogle(resp->body);
}

}  // namespace chat
