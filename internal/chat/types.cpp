/*
 * Converts chat requests and responses between JSON and their structs, and builds plain one-choice
 * replies. Binding walks the JSON with the jsonbind readers and passes each field's path, so type
 * errors name where they happened. Serializing uses ordered_json, so keys come out in the order
 * they are written, and most empty or zero fields are left out. Request bodies are bound with a
 * caller-given nesting limit, while response bodies use bindBody's default.
 */
#include "chat/types.h"

#include <chrono>

#include "httpserver/json_bind.h"
#include "platform/text.h"

namespace chat {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using namespace httpserver::jsonbind;

// A JSON null yields a call with every field empty, and a missing "function" leaves Function
// empty.
ChatToolCall bindToolCall(const json& v, const std::string& path) {
  ChatToolCall call;
  if (v.is_null()) return call;
  // The path is extended per field with at(), so a nested error reads like the place it occurred.
  expectObject(v, path, "ChatToolCall");
  readText(v, "id", path, call.ID);
  readText(v, "type", path, call.Type);
  if (const json* f = field(v, "function")) {
    std::string fp = at(path, "function");
    expectObject(*f, fp, "ChatToolCallFunction");
    readText(*f, "name", fp, call.Function.Name);
    readText(*f, "arguments", fp, call.Function.Arguments);
  }
  return call;
}

// A JSON null yields an empty message. Content is read as text, so it is bound only as that reader
// accepts it.
ChatMessage bindMessage(const json& v, const std::string& path) {
  ChatMessage m;
  if (v.is_null()) return m;
  expectObject(v, path, "ChatMessage");
  readText(v, "role", path, m.Role);
  readText(v, "content", path, m.Content);
  readText(v, "reasoning_content", path, m.ReasoningContent);
  // Each element's path is built by readList and handed to bindToolCall for its own error reports.
  readList(v, "tool_calls", path, "[]ChatToolCall",
           [&](const json& e, const std::string& p) { m.ToolCalls.push_back(bindToolCall(e, p)); });
  readText(v, "tool_call_id", path, m.ToolCallID);
  readText(v, "name", path, m.Name);
  return m;
}

// A missing "function" leaves t.Function empty, and such a tool is later ignored by the
// required-field table.
ChatToolDef bindToolDef(const json& v, const std::string& path) {
  ChatToolDef t;
  if (v.is_null()) return t;
  expectObject(v, path, "ChatToolDef");
  readText(v, "type", path, t.Type);
  if (const json* f = field(v, "function")) {
    std::string fp = at(path, "function");
    expectObject(*f, fp, "ChatToolDefFunction");
    ChatToolDefFunction fn;
    readText(*f, "name", fp, fn.Name);
    readText(*f, "description", fp, fn.Description);
    // Parameters are kept as raw JSON, so any schema shape passes binding unchecked.
    readAny(*f, "parameters", fn.Parameters);
    t.Function = std::move(fn);
  }
  return t;
}

// Binds the whole request. Fields other than those read here are not kept.
ChatCompletionRequest bindRequest(const json& v) {
  ChatCompletionRequest r;
  expectObject(v, "", "ChatCompletionRequest");
  const std::string root;
  readText(v, "model", root, r.Model);
  readList(v, "messages", root, "[]ChatMessage",
           [&](const json& e, const std::string& p) { r.Messages.push_back(bindMessage(e, p)); });
  readInt(v, "max_tokens", root, r.MaxTokens);
  readFloat(v, "temperature", root, r.Temperature);
  readBool(v, "stream", root, r.Stream);
  // The thinking object's error path is the literal "thinking" rather than one built with at().
  if (const json* t = field(v, "thinking")) {
    expectObject(*t, "thinking", "ThinkingParam");
    ThinkingParam tp;
    readText(*t, "type", "thinking", tp.Type);
    readInt(*t, "budget_tokens", "thinking", tp.BudgetTokens);
    r.Thinking = std::move(tp);
  }
  // "enable_thinking" and "reasoning_effort" are bound independently of the "thinking" object.
  readBool(v, "enable_thinking", root, r.EnableThinking);
  readText(v, "reasoning_effort", root, r.ReasoningEffort);
  readText(v, "mode", root, r.Mode);
  readText(v, "arena", root, r.Arena);
  readList(v, "tools", root, "[]ChatToolDef",
           [&](const json& e, const std::string& p) { r.Tools.push_back(bindToolDef(e, p)); });
  // tool_choice and function_call keep whatever JSON value was sent.
  readAny(v, "tool_choice", r.ToolChoice);
  readList(v, "functions", root, "[]any", [&](const json& e, const std::string&) { r.Functions.push_back(e); });
  readAny(v, "function_call", r.FunctionCall);
  // The presence of "messages" is checked only after every other field has been read, so a type
  // error elsewhere is reported first. An empty messages array passes this check.
  if (field(v, "messages") == nullptr) {
    throw bindError{"Key: 'ChatCompletionRequest.Messages' Error:Field validation for 'Messages' failed on the "
                    "'required' tag"};
  }
  return r;
}

// Binds an OpenAI-style completion response. A null choice still takes its slot as a default
// choice, so the positions in Choices match the JSON array.
ChatCompletionResponse bindResponse(const json& v) {
  ChatCompletionResponse r;
  expectObject(v, "", "ChatCompletionResponse");
  const std::string root;
  readText(v, "id", root, r.ID);
  readText(v, "object", root, r.Object);
  readInt(v, "created", root, r.Created);
  readText(v, "model", root, r.Model);
  readList(v, "choices", root, "[]ChatCompletionChoice", [&](const json& e, const std::string& p) {
    ChatCompletionChoice ch;
    if (!e.is_null()) {
      expectObject(e, p, "ChatCompletionChoice");
      readInt(e, "index", p, ch.Index);
      if (const json* m = field(e, "message")) ch.Message = bindMessage(*m, at(p, "message"));
      readText(e, "finish_reason", p, ch.FinishReason);
    }
    r.Choices.push_back(std::move(ch));
  });
  // Completion-token details are set only when the "completion_tokens_details" object is present.
  if (const json* u = field(v, "usage")) {
    expectObject(*u, "usage", "ChatUsage");
    readInt(*u, "prompt_tokens", "usage", r.Usage.PromptTokens);
    readInt(*u, "completion_tokens", "usage", r.Usage.CompletionTokens);
    readInt(*u, "total_tokens", "usage", r.Usage.TotalTokens);
    if (const json* d = field(*u, "completion_tokens_details")) {
      expectObject(*d, "usage.completion_tokens_details", "CompletionTokenDetails");
      CompletionTokenDetails details;
      readInt(*d, "reasoning_tokens", "usage.completion_tokens_details", details.ReasoningTokens);
      r.Usage.CompletionTokensDetails = details;
    }
  }
  return r;
}

// Empty fields are left out, but the "function" key is always written, as {} when both its name
// and arguments are empty.
ordered_json toolCallJSON(const ChatToolCall& call) {
  ordered_json j = ordered_json::object();
  if (!call.ID.empty()) j["id"] = call.ID;
  if (!call.Type.empty()) j["type"] = call.Type;
  ordered_json f = ordered_json::object();
  if (!call.Function.Name.empty()) f["name"] = call.Function.Name;
  if (!call.Function.Arguments.empty()) f["arguments"] = call.Function.Arguments;
  j["function"] = std::move(f);
  return j;
}

}  // namespace

// maxDepth is passed through to bindBody to limit nesting in request bodies.
platform::Result<ChatCompletionRequest> BindChatCompletionRequest(std::string_view body, std::size_t maxDepth) {
  return bindBody<ChatCompletionRequest>(body, bindRequest, maxDepth);
}

platform::Result<ChatCompletionResponse> BindChatCompletionResponse(std::string_view body) {
  return bindBody<ChatCompletionResponse>(body, bindResponse);
}

// Role and content are always written, even when empty. The other fields appear only when set.
ordered_json ToJSON(const ChatMessage& m) {
  ordered_json j;
  j["role"] = m.Role;
  j["content"] = m.Content;
  if (!m.ReasoningContent.empty()) j["reasoning_content"] = m.ReasoningContent;
  if (!m.ToolCalls.empty()) {
    ordered_json calls = ordered_json::array();
    for (const auto& c : m.ToolCalls) calls.push_back(toolCallJSON(c));
    j["tool_calls"] = std::move(calls);
  }
  if (!m.ToolCallID.empty()) j["tool_call_id"] = m.ToolCallID;
  if (!m.Name.empty()) j["name"] = m.Name;
  return j;
}

// Zero max_tokens and zero temperature are left out, so a request serialized this way does not
// carry an explicit 0 for either.
ordered_json ToJSON(const ChatCompletionRequest& r) {
  ordered_json j = ordered_json::object();
  if (!r.Model.empty()) j["model"] = r.Model;
  ordered_json msgs = ordered_json::array();
  for (const auto& m : r.Messages) msgs.push_back(ToJSON(m));
  j["messages"] = std::move(msgs);
  if (r.MaxTokens != 0) j["max_tokens"] = r.MaxTokens;
  if (r.Temperature != 0) j["temperature"] = r.Temperature;
  if (r.Stream) j["stream"] = true;
  if (r.Thinking) {
    ordered_json t;
    t["type"] = r.Thinking->Type;
    // When a thinking object is present its type is always written, while a budget of 0 is left
    // out.
    if (r.Thinking->BudgetTokens != 0) t["budget_tokens"] = r.Thinking->BudgetTokens;
    j["thinking"] = std::move(t);
  }
  if (r.EnableThinking) j["enable_thinking"] = true;
  if (!r.ReasoningEffort.empty()) j["reasoning_effort"] = r.ReasoningEffort;
  if (!r.Mode.empty()) j["mode"] = r.Mode;
  if (!r.Arena.empty()) j["arena"] = r.Arena;
  if (!r.Tools.empty()) {
    ordered_json tools = ordered_json::array();
    for (const auto& t : r.Tools) {
      ordered_json tj = ordered_json::object();
      if (!t.Type.empty()) tj["type"] = t.Type;
      if (t.Function) {
        ordered_json f = ordered_json::object();
        if (!t.Function->Name.empty()) f["name"] = t.Function->Name;
        if (!t.Function->Description.empty()) f["description"] = t.Function->Description;
        if (t.Function->Parameters) f["parameters"] = ordered_json(*t.Function->Parameters);
        tj["function"] = std::move(f);
      }
      tools.push_back(std::move(tj));
    }
    j["tools"] = std::move(tools);
  }
  // Present tool_choice and function_call values are copied unchanged, including a JSON null.
  if (r.ToolChoice) j["tool_choice"] = ordered_json(*r.ToolChoice);
  if (!r.Functions.empty()) {
    ordered_json fns = ordered_json::array();
    for (const auto& f : r.Functions) fns.push_back(ordered_json(f));
    j["functions"] = std::move(fns);
  }
  if (r.FunctionCall) j["function_call"] = ordered_json(*r.FunctionCall);
  return j;
}

// Every top-level field, and the usage object with its three counts, is always written.
ordered_json ToJSON(const ChatCompletionResponse& r) {
  ordered_json j;
  j["id"] = r.ID;
  j["object"] = r.Object;
  j["created"] = r.Created;
  j["model"] = r.Model;
  ordered_json choices = ordered_json::array();
  for (const auto& c : r.Choices) {
    ordered_json cj;
    cj["index"] = c.Index;
    cj["message"] = ToJSON(c.Message);
    cj["finish_reason"] = c.FinishReason;
    choices.push_back(std::move(cj));
  }
  j["choices"] = std::move(choices);
  ordered_json usage;
  usage["prompt_tokens"] = r.Usage.PromptTokens;
  usage["completion_tokens"] = r.Usage.CompletionTokens;
  usage["total_tokens"] = r.Usage.TotalTokens;
  // reasoning_tokens is written only when details were set.
  if (r.Usage.CompletionTokensDetails) {
    usage["completion_tokens_details"] = {{"reasoning_tokens", r.Usage.CompletionTokensDetails->ReasoningTokens}};
  }
  j["usage"] = std::move(usage);
  return j;
}

// Builds a single-choice assistant reply with finish reason "stop", stamped with the current Unix
// time in seconds. Object is not set here.
ChatCompletionResponse PlainCompletion(std::string id, std::string model, std::string text, int64_t promptTokens,
                                       int64_t completionTokens, int64_t totalTokens) {
  ChatCompletionResponse r;
  r.ID = std::move(id);
  r.Created = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  r.Model = std::move(model);
  ChatCompletionChoice choice;
  choice.Message.Role = "assistant";
  choice.Message.Content = std::move(text);
  choice.FinishReason = "stop";
  r.Choices.push_back(std::move(choice));
  r.Usage = {promptTokens, completionTokens, totalTokens, std::nullopt};
  return r;
}

}  // namespace chat
