// Dispatch of a tool-aware call and the OpenAI-compatible path.

#include "chat/tool_calls.h"

#include <algorithm>

#include "chat/tools.h"
#include "chat/services.h"
#include "chat/server_full.h"
#include "chat/tool_calls_internal.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "llm/reply.h"
#include "platform/json.h"
#include "platform/text.h"

namespace chat {

using nlohmann::json;
using platform::Result;

namespace toolcalls {

namespace {

// Function-local static, built once, and used only when no LLM service is configured.
const llm::HttpClient& outbound(const Services& s) {
  static const llm::HttpClient fallback;  // connections are pooled per thread either way
  return s.llm ? s.llm->HTTP() : fallback;
}

}  // namespace

// The configured client's base URL when there is one, else the library default for that provider
// name.
std::string providerBase(const Services& s, std::string_view name) {
  return s.llm ? s.llm->BaseURL(name) : llm::ProviderBaseURL({}, name);
}

std::string googleBase(const Services& s) { return s.llm ? s.llm->GoogleBaseURL() : llm::googleBaseURL(); }

Result<llm::HttpResponse> postJSON(const Services& s, const platform::Context& ctx, std::string url,
                                   llm::Headers headers, const json& body, std::string_view key) {
  llm::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.headers.emplace_back("Content-Type", "application/json");
  // The replace handler substitutes U+FFFD for invalid UTF-8 in strings rather than throwing, so
  // odd user text cannot abort the request.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeout = kCallLimit;
  auto resp = outbound(s).Do(ctx, request);
  // Runs before the error check, so it sees failed and successful transports alike.
  endIfServerFull(resp);
  // The transport error text passes through Redact with the key, so an echoed URL or header cannot
  // carry it out. A non-2xx status is not an error here; callers check the status.
  if (!resp) return platform::Fail(platform::Error(llm::reply::Redact(resp.error().message(), key)));
  return resp;
}

std::string quoteBody(std::string_view body, std::string_view key) { return llm::reply::Cut(body, key); }

std::vector<namedTool> namedTools(const ChatCompletionRequest& req) {
  std::vector<namedTool> out;
  for (const ChatToolDef& t : req.Tools) {
    // Tools without a function or with a blank name are dropped.
    if (!t.Function || platform::TrimSpace(t.Function->Name).empty()) continue;
    // A missing schema becomes an empty object schema, so every kept tool carries one.
    json params = t.Function->Parameters ? *t.Function->Parameters
                                         : json{{"type", "object"}, {"properties", json::object()}};
    out.push_back({t.Function->Name, t.Function->Description, std::move(params)});
  }
  return out;
}

// Returns 0 when the section is missing or not an object, or the key is missing or not a number.
int64_t usageCount(const json& doc, std::string_view section, std::string_view key) {
  auto u = doc.find(section);
  if (u == doc.end() || !u->is_object()) return 0;
  auto v = u->find(key);
  return v != u->end() && v->is_number() ? v->get<int64_t>() : 0;
}

json parsedArguments(std::string_view arguments) {
  // Blank arguments and text that does not parse (parse with exceptions off yields a discarded
  // value) both become JSON null.
  if (platform::TrimSpace(arguments).empty()) return nullptr;
  json parsed = platform::ParseJSON(arguments, false);
  return parsed.is_discarded() ? json(nullptr) : parsed;
}

}  // namespace toolcalls

namespace {

struct endpoint {
  std::string_view host;  // the provider client's name for the host
  std::string_view path;
};

// Exact matches only; callers pass a trimmed, lower-cased name.
bool isZAI(std::string_view p) { return p == "z-ai" || p == "zai" || p == "z.ai" || p == "zhipu"; }

// The OpenAI-compatible endpoints of a provider, tried in order.
std::vector<endpoint> endpointsOf(std::string_view p) {
  // An empty list means there is no OpenAI-compatible route; for Z.AI both hosts share one path
  // and are tried in this order.
  if (p == "openai") return {{"openai", "/v1/chat/completions"}};
  if (p == "openrouter") return {{"openrouter", "/api/v1/chat/completions"}};
  if (isZAI(p)) return {{"z-ai", "/api/paas/v4/chat/completions"}, {"zhipu", "/api/paas/v4/chat/completions"}};
  if (p == "groq") return {{"groq", "/openai/v1/chat/completions"}};
  if (p == "nvidia") return {{"nvidia", "/v1/chat/completions"}};
  if (p == "deepseek") return {{"deepseek", "/v1/chat/completions"}};
  if (p == "mistral") return {{"mistral", "/v1/chat/completions"}};
  if (p == "moonshotai" || p == "moonshot") return {{"moonshot", "/v1/chat/completions"}};
  if (p == "alibaba" || p == "dashscope") return {{"alibaba", "/compatible-mode/v1/chat/completions"}};
  return {};
}

bool hasToolPath(std::string_view p) {
  // Anthropic and Google are not in the endpoint table because they have converters of their own.
  return p == "anthropic" || p == "google" || p == "gemini" || !endpointsOf(p).empty();
}

// Every alias is tried among the user's keys before any system key, so a user key stored as
// "alibaba" wins over a system "dashscope" key for provider "dashscope".
std::string resolveToolKey(const keystore::Store& keys, std::string_view userID, std::string_view p) {
  std::vector<std::string> aliases = providerKeyAliases(p);
  for (const auto& name : aliases) {
    if (auto key = keys.GetUserKey(userID, name); !key.empty()) return key;
  }
  for (const auto& name : aliases) {
    if (auto key = keys.GetKey(name); !key.empty()) return key;
  }
  return {};
}

json openAICompatibleBody(std::string_view p, std::string_view model, const ChatCompletionRequest& req) {
  json body = json::object();
  body["model"] = std::string(model);
  json messages = json::array();
  for (const ChatMessage& m : req.Messages) messages.push_back(json(ToJSON(m)));
  body["messages"] = std::move(messages);
  if (req.MaxTokens > 0) {
    // Only OpenAI models whose name starts with "o" (e.g. "o3-mini") get max_completion_tokens;
    // "gpt-4o" still gets max_tokens.
    bool oModel = p == "openai" && platform::LowerASCII(platform::TrimSpace(model)).starts_with("o");
    body[oModel ? "max_completion_tokens" : "max_tokens"] = req.MaxTokens;
  }
  // A temperature of 0 or less is left out, leaving the provider default.
  if (req.Temperature > 0) body["temperature"] = req.Temperature;
  // The request's own wire form carries the tool keys exactly as received.
  json wire = json(ToJSON(req));
  for (const char* key : {"tools", "tool_choice", "functions", "function_call"}) {
    // Only these four keys are copied, and only when the wire form has them.
    if (wire.contains(key)) body[key] = wire[key];
  }
  if (req.EnableThinking) body["enable_thinking"] = true;
  return body;
}

// The content of a chat-completions message: a text whole, a list of blocks
// joined, any other value as its JSON text; thinking blocks apart.
void readContent(const json& content, std::string& text, std::string& thinking) {
  // Null leaves the output untouched, a string replaces text, and array blocks are appended.
  if (content.is_null()) return;
  if (content.is_string()) {
    text = content.get<std::string>();
    return;
  }
  if (!content.is_array()) {
    text = content.dump();
    return;
  }
  for (const json& block : content) {
    if (!block.is_object()) continue;
    // A missing or non-string type reads as "", and blocks of other types are skipped.
    std::string type = block.value("type", json()).is_string() ? block["type"].get<std::string>() : "";
    if (type == "text") {
      if (auto t = block.find("text"); t != block.end() && t->is_string()) text += t->get<std::string>();
    } else if (type == "thinking") {
      auto list = block.find("thinking");
      if (list == block.end() || !list->is_array()) continue;
      for (const json& item : *list) {
        if (!item.is_object()) continue;
        if (auto t = item.find("text"); t != item.end() && t->is_string()) thinking += t->get<std::string>();
      }
    }
  }
}

Result<std::vector<ChatToolCall>> readToolCalls(const json& message) {
  auto calls = llm::reply::Objects(message, "tool_calls", "choices.message.tool_calls");
  if (!calls) return std::unexpected(calls.error());
  std::vector<ChatToolCall> out;
  for (const json* c : *calls) {
    ChatToolCall call;
    // All three fields are read first, and failures are reported in id, type, function order; any
    // failing call fails the whole list.
    auto id = llm::reply::Text(*c, "id", "choices.message.tool_calls.id");
    auto type = llm::reply::Text(*c, "type", "choices.message.tool_calls.type");
    auto fn = llm::reply::Object(*c, "function", "choices.message.tool_calls.function");
    if (!id) return std::unexpected(id.error());
    if (!type) return std::unexpected(type.error());
    if (!fn) return std::unexpected(fn.error());
    auto name = llm::reply::Text(**fn, "name", "choices.message.tool_calls.function.name");
    if (!name) return std::unexpected(name.error());
    call.ID = std::move(*id);
    call.Type = std::move(*type);
    call.Function.Name = std::move(*name);
    if (auto args = (*fn)->find("arguments"); args != (*fn)->end() && !args->is_null()) {
      // String arguments are kept verbatim; any other non-null value is serialized, e.g. an object
      // becomes its JSON text.
      call.Function.Arguments = args->is_string() ? args->get<std::string>() : args->dump();
    }
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace

Result<toolAwareProviderResponse> decodeChatCompletion(std::string_view p, std::string_view body) {
  auto doc = llm::reply::Decode(body);
  if (!doc) return std::unexpected(doc.error());
  auto choices = llm::reply::Objects(*doc, "choices", "choices");
  if (!choices) return std::unexpected(choices.error());
  if (choices->empty()) return platform::Fail("no choices in {} response", p);
  // Only the first choice is read.
  const json& choice = *choices->front();
  auto message = llm::reply::Object(choice, "message", "choices.message");
  if (!message) return std::unexpected(message.error());
  const json& msg = **message;

  toolAwareProviderResponse out;
  std::string thinking;
  if (auto c = msg.find("content"); c != msg.end()) readContent(*c, out.Message.Content, thinking);
  auto reasoning = llm::reply::Text(msg, "reasoning_content", "choices.message.reasoning_content");
  if (!reasoning) return std::unexpected(reasoning.error());
  // reasoning_content wins; the collected thinking blocks are used only when it is empty.
  out.Message.ReasoningContent = reasoning->empty() ? thinking : *reasoning;
  auto role = llm::reply::Text(msg, "role", "choices.message.role");
  if (!role) return std::unexpected(role.error());
  out.Message.Role = role->empty() ? "assistant" : *role;
  auto calls = readToolCalls(msg);
  if (!calls) return std::unexpected(calls.error());
  out.Message.ToolCalls = std::move(*calls);
  // Checked after the tool calls are read, so a reply with only tool calls passes.
  if (out.Message.Content.empty() && out.Message.ToolCalls.empty()) {
    return platform::Fail("empty assistant message (no content and no tool calls)");
  }
  auto finish = llm::reply::Text(choice, "finish_reason", "choices.finish_reason");
  if (!finish) return std::unexpected(finish.error());
  // A missing finish reason defaults to "stop", and missing usage counts to 0.
  out.FinishReason = finish->empty() ? "stop" : *finish;
  out.PromptTokens = toolcalls::usageCount(*doc, "usage", "prompt_tokens");
  out.CompletionTokens = toolcalls::usageCount(*doc, "usage", "completion_tokens");
  return out;
}

namespace {

Result<toolAwareProviderResponse> generateOpenAICompatible(Services& s, const platform::Context& ctx,
                                                           std::string_view p, const std::string& key,
                                                           std::string_view model, const ChatCompletionRequest& req) {
  // The body is built once and reused for every endpoint tried.
  json body = openAICompatibleBody(p, model, req);
  std::optional<platform::Error> lastError;
  std::optional<llm::HttpResponse> answer;
  for (const endpoint& e : endpointsOf(p)) {
    auto resp = toolcalls::postJSON(s, ctx, toolcalls::providerBase(s, e.host) + std::string(e.path),
                                    {llm::BearerAuth(key)}, body, key);
    if (!resp) {
      lastError = resp.error();
      continue;
    }
    // A status of 300 or above is treated like a transport failure: recorded, then the next
    // endpoint is tried.
    if (resp->status >= 300) {
      lastError = platform::Error(fmt::format("{} error {}: {}", p, resp->status, toolcalls::quoteBody(resp->body, key)));
      continue;
    }
    answer = std::move(*resp);
    // Success clears any earlier endpoint's failure, so only the last failure is reported when
    // every endpoint fails.
    lastError.reset();
    break;
  }
  if (lastError) return std::unexpected(*lastError);
  // Reached when the endpoint table is empty; the message matches the hasToolPath refusal.
  if (!answer) return platform::Fail("provider '{}' tool-calling passthrough is not implemented", p);
  // A reply that does not decode is returned as the failure and is not retried on another
  // endpoint.
  return decodeChatCompletion(p, answer->body);
}

}  // namespace

std::vector<std::string> providerKeyAliases(std::string_view provider) {
  // Normalized first, e.g. " Gemini " gives {"google", "gemini"}; an unknown provider yields just
  // its normalized name.
  std::string p = platform::LowerASCII(platform::TrimSpace(provider));
  if (isZAI(p)) return {"z-ai", "zai", "z.ai", "zhipu"};
  if (p == "moonshotai" || p == "moonshot") return {"moonshotai", "moonshot"};
  if (p == "alibaba" || p == "dashscope") return {"alibaba", "dashscope"};
  if (p == "google" || p == "gemini") return {"google", "gemini"};
  return {p};
}

Result<toolAwareProviderResponse> generateToolAwareChatCompletion(Services& s, const platform::Context& ctx,
                                                                  std::string_view userID, std::string_view provider,
                                                                  std::string_view model,
                                                                  const ChatCompletionRequest& req) {
  // Everything below compares against this trimmed, lower-cased name.
  std::string p = platform::LowerASCII(platform::TrimSpace(provider));
  // Checks run in order: capability, tool path, keystore, key; each failure returns before any
  // request is sent.
  if (!isModelToolCapable(s, p, model)) return platform::Fail("provider '{}' model '{}' is not tool-capable", p, model);
  if (!hasToolPath(p)) return platform::Fail("provider '{}' tool-calling passthrough is not implemented", p);
  if (!s.keys) return platform::Fail("keystore unavailable");
  std::string key = resolveToolKey(*s.keys, userID, p);
  if (key.empty()) return platform::Fail("no api key configured for provider '{}'", p);
  if (p == "anthropic") return generateAnthropicToolAware(s, ctx, key, model, req);
  if (p == "google" || p == "gemini") return generateGoogleToolAware(s, ctx, key, model, req);
  // By now hasToolPath has ensured this provider has at least one endpoint.
  return generateOpenAICompatible(s, ctx, p, key, model, req);
}

}  // namespace chat
