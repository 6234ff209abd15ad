// What POST /v1/messages adds around the chat pipeline, per request: binding
// and converting the Anthropic body and encoding the chat request (the plain
// path and the coding-agent adapter), and decoding the chat answer and
// writing the Anthropic reply or its replayed events. The in-process call
// itself is measured by the load run (bench/load_chat.sh, "messages" rows).

#include <benchmark/benchmark.h>

#include "anthropic/claude_code_adapter.h"
#include "anthropic/messages.h"

namespace {

using nlohmann::json;

// A short question, or a coding-agent turn: a long system text, tools, and
// `turns` rounds of tool use and tool result.
std::string body(int turns) {
  json messages = json::array({{{"role", "user"}, {"content", "Say hello in four words"}}});
  json b = {{"model", "google/gemini-2.5-flash"}, {"max_tokens", 1024}};
  if (turns > 0) {
    b["system"] = json::array({{{"type", "text"}, {"text", std::string(4000, 'x')}}});
    b["tools"] = json::array();
    for (int t = 0; t < 8; ++t) {
      b["tools"].push_back({{"name", "tool" + std::to_string(t)},
                            {"description", "A tool of the agent"},
                            {"input_schema", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}}});
    }
    for (int i = 0; i < turns; ++i) {
      std::string id = "toolu_" + std::to_string(i);
      messages.push_back({{"role", "assistant"},
                          {"content", json::array({{{"type", "text"}, {"text", "Reading the file."}},
                                                   {{"type", "tool_use"}, {"id", id}, {"name", "tool1"},
                                                    {"input", {{"path", "src/main.cpp"}}}}})}});
      messages.push_back({{"role", "user"},
                          {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id},
                                                    {"content", std::string(400, 'y')}}})}});
    }
  }
  b["messages"] = std::move(messages);
  return b.dump();
}

void BM_RequestToChat(benchmark::State& state) {
  const std::string raw = body(static_cast<int>(state.range(0)));
  const bool adapter = state.range(1) != 0;
  for (auto _ : state) {
    auto req = anthropic::BindAnthropicMessagesRequest(raw);
    auto chat = adapter ? anthropic::convertAnthropicToChatCompletionClaudeCode(*req)
                        : anthropic::convertAnthropicToChatCompletion(*req);
    std::string encoded = chat::ToJSON(*chat).dump();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetLabel(adapter ? "adapter" : "plain");
}
BENCHMARK(BM_RequestToChat)->Args({0, 0})->Args({0, 1})->Args({20, 0})->Args({20, 1});

std::string chatAnswer(bool tools) {
  chat::ChatCompletionResponse r = chat::PlainCompletion("0123456789abcdef", "google/gemini-2.5-flash",
                                                       "Hello from the fake, with a few more words to carry.", 7, 12, 19);
  if (tools) {
    r.Choices[0].Message.ToolCalls = {{"call_1", "function", {"get_weather", R"({"city":"Oslo"})"}},
                                      {"call_2", "function", {"read", R"({"path":"src/main.cpp"})"}}};
    r.Choices[0].FinishReason = "tool_calls";
  }
  return chat::ToJSON(r).dump();
}

void BM_ChatToReply(benchmark::State& state) {
  const std::string raw = chatAnswer(state.range(0) != 0);
  const bool stream = state.range(1) != 0;
  for (auto _ : state) {
    auto resp = chat::BindChatCompletionResponse(raw);
    anthropic::AnthropicReply reply = anthropic::mapChatCompletionToAnthropicResponse(*resp);
    if (stream) {
      benchmark::DoNotOptimize(anthropic::anthropicStreamEvents(reply));
    } else {
      benchmark::DoNotOptimize(ToJSON(reply).dump());
    }
  }
  state.SetLabel(stream ? "stream" : "whole");
}
BENCHMARK(BM_ChatToReply)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace
