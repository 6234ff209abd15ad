// The local-server forwarders: the Ollama generate endpoint and a llama.cpp
// server's chat endpoint. Neither has a time limit: a large local model may
// take minutes, and the call ends when the client's request does.

#include <fmt/format.h>

#include "chat/forwarders.h"
#include "chat/forwarders_internal.h"
#include "chat/server_full.h"
#include "llm/llamacpp.h"
#include "llm/reply.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace chat {

namespace {

constexpr std::string_view kDefaultOllamaBase = "http://127.0.0.1:11434";

}  // namespace

std::string forwarders::ollamaBaseURL() {
  std::string base(platform::TrimSpace(platform::Getenv("OLLAMA_API_BASE").value_or("")));
  if (base.empty()) base = kDefaultOllamaBase;
  return base;
}

namespace {

// The call and the reading of its whole answer; a status of 300 or more is an answer like any other.
forwardResult postLocal(const platform::Context& ctx, llm::HttpRequest req) {
  if (forwarders::unbuildableURL(req.url)) {
    return {500, {}, {}, fmt::format("parse \"{}\": invalid URL", llm::RedactURL(req.url))};
  }
  auto res = forwarders::sharedClient().Do(ctx, req);
  endIfServerFull(res);
  if (!res) return {502, {}, {}, res.error().message()};
  return {res->status, std::move(res->body), {}, {}};
}

}  // namespace

forwardResult forwardToOllamaGenerate(const platform::Context& ctx, std::string_view model, std::string_view prompt) {
  if (platform::TrimSpace(model).empty()) return {400, {}, {}, "model is required for ollama call"};
  nlohmann::ordered_json body = {{"model", std::string(model)}, {"prompt", std::string(prompt)}, {"stream", false}};
  forwardResult out = postLocal(ctx, forwarders::jsonPost(forwarders::joinURL(forwarders::ollamaBaseURL(), "/api/generate"), body));
  if (!out.ok()) return out;
  // An answer that is not the generate shape leaves the text empty: the status and body still tell.
  if (auto doc = llm::reply::Decode(out.body)) {
    if (auto text = llm::reply::Text(*doc, "response", "response")) out.text = std::move(*text);
  }
  return out;
}

forwardResult forwardToLlamaCppChatCompletion(const platform::Context& ctx, std::string_view model,
                                              const ChatCompletionRequest& req) {
  std::string url = llm::llamaCppBaseURL() + "/v1/chat/completions";
  // The llama.cpp default address is also this service's default: never call ourselves.
  if (llm::isOwnListenAddress(url)) {
    return {502, {}, {}, fmt::format("Post \"{}\": the address is this service's own listening address",
                                     llm::RedactURL(url))};
  }
  nlohmann::ordered_json body = {{"model", std::string(model)}, {"messages", forwarders::messagesJSON(req)}, {"stream", false}};
  if (req.MaxTokens > 0) body["max_tokens"] = req.MaxTokens;
  if (req.Temperature > 0) body["temperature"] = req.Temperature;
  forwardResult out = postLocal(ctx, forwarders::jsonPost(std::move(url), body));
  if (!out.ok()) return out;
  if (auto doc = llm::reply::Decode(out.body)) {
    if (auto choices = llm::reply::ChatMessages(*doc, {"content"}); choices && !choices->empty()) {
      out.text = std::move(choices->front().front());
    }
  }
  return out;
}

}  // namespace chat
