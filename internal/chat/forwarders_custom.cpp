// The custom-endpoint forwarders and the probe. Users' endpoints may hang, so
// every call has its own limit; the probe runs on a context of its own so that
// a validation is not cut short by the client that asked for it.

#include <fmt/format.h>

#include "chat/forwarders.h"
#include "chat/forwarders_internal.h"
#include "chat/server_full.h"
#include "chat/tool_calls.h"
#include "llm/reply.h"
#include "platform/text.h"

namespace chat {

namespace {

// The probe needs only the status and, for a refusal, the first 300 bytes of the
// body: a user's endpoint that sends more is not read past this.
constexpr size_t kProbeReplyCap = 64 * 1024;

// The call; a read that fails after the headers keeps what was read.
forwardResult postCustom(const platform::Context& ctx, llm::HttpRequest req, std::string_view apiKey) {
  forwarders::addEndpointKey(req.headers, apiKey);
  req.timeout = CustomEndpointLimits().call;
  req.keep_partial_body = true;
  auto res = forwarders::sharedClient().Do(ctx, req);
  endIfServerFull(res);
  if (!res) return {0, {}, {}, res.error().message()};
  forwardResult out{res->status, std::move(res->body), {}, {}};
  if (out.status >= 300) out.error = fmt::format("custom model error {}", out.status);
  return out;
}

}  // namespace

forwardResult validateCustomModelEndpoint(std::string_view baseURL, std::string_view apiKey) {
  llm::HttpRequest req;
  req.url = forwarders::joinURL(baseURL, "/v1/models");
  forwarders::addEndpointKey(req.headers, apiKey);
  req.timeout = CustomEndpointLimits().probe;
  // A reply cut at the cap (or by a dropped connection) still has its status.
  req.keep_partial_body = true;
  req.max_body_bytes = kProbeReplyCap;
  auto res = forwarders::sharedClient().Do(platform::Context::Background(), req);
  if (!res) return {0, {}, {}, res.error().message()};
  if (res->status < 300) return {res->status, {}, {}, {}};
  std::string cut(platform::TrimSpace(quotedUpstreamBody(res->body, apiKey)));
  return {res->status, {}, {}, "validation failed: " + cut};
}

forwardResult forwardToCustomOpenAIChatCompletion(const platform::Context& ctx, std::string_view baseURL,
                                                  std::string_view apiKey, std::string_view model,
                                                  const ChatCompletionRequest& req) {
  nlohmann::ordered_json body = {{"model", std::string(model)}, {"messages", forwarders::messagesJSON(req)}};
  if (req.MaxTokens > 0) body["max_tokens"] = req.MaxTokens;
  if (req.Temperature > 0) body["temperature"] = req.Temperature;
  if (!req.Tools.empty() || req.ToolChoice || !req.Functions.empty() || req.FunctionCall) {
    // The tool keys exactly as the request's record writes them.
    nlohmann::ordered_json whole = ToJSON(req);
    for (const char* key : {"tools", "tool_choice", "functions", "function_call"}) {
      if (whole.contains(key)) body[key] = whole[key];
    }
  }
  forwardResult out =
      postCustom(ctx, forwarders::jsonPost(forwarders::joinURL(baseURL, "/v1/chat/completions"), body), apiKey);
  if (!out.ok()) return out;
  auto doc = llm::reply::Decode(out.body);
  if (!doc) return {out.status, std::move(out.body), {}, doc.error().message()};
  auto choices = llm::reply::ChatMessages(*doc, {"content", "reasoning_content"});
  if (!choices) return {out.status, std::move(out.body), {}, choices.error().message()};
  if (choices->empty()) return {out.status, std::move(out.body), {}, "custom model returned no choices"};
  const auto& first = choices->front();
  std::string text(platform::TrimSpace(first[0]));
  if (text.empty()) text = std::string(platform::TrimSpace(first[1]));
  // The endpoint was handed the request's tools: a tool call is an answer too, read
  // as the tool road reads a provider's.
  if (body.contains("tools") || body.contains("functions")) {
    if (auto reply = decodeChatCompletion("custom", out.body); reply && !reply->Message.ToolCalls.empty()) {
      out.toolCalls = std::move(reply->Message.ToolCalls);
      out.finishReason = std::move(reply->FinishReason);
    }
  }
  if (text.empty() && out.toolCalls.empty()) {
    return {out.status, std::move(out.body), {}, "custom model returned empty content"};
  }
  out.text = std::move(text);
  return out;
}

forwardResult forwardToCustomOllamaGenerate(const platform::Context& ctx, std::string_view baseURL,
                                            std::string_view apiKey, std::string_view model,
                                            std::string_view prompt) {
  nlohmann::ordered_json body = {{"model", std::string(model)}, {"prompt", std::string(prompt)}, {"stream", false}};
  forwardResult out = postCustom(ctx, forwarders::jsonPost(forwarders::joinURL(baseURL, "/api/generate"), body), apiKey);
  if (!out.ok()) return out;
  auto doc = llm::reply::Decode(out.body);
  if (!doc) return {out.status, std::move(out.body), {}, doc.error().message()};
  auto text = llm::reply::Text(*doc, "response", "response");
  if (!text) return {out.status, std::move(out.body), {}, text.error().message()};
  if (platform::TrimSpace(*text).empty()) {
    return {out.status, std::move(out.body), {}, "custom model returned empty response"};
  }
  out.text = std::move(*text);  // as received: the blanks around it are the model's
  return out;
}

}  // namespace chat
