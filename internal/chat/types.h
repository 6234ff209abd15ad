#pragma once
// The OpenAI-style records of the chat-completion API, with the binding rules
// clients rely on: a key matches its field exactly or, failing that, in any
// case; unknown keys are ignored; null reads as absent (the official SDK sends
// "content": null on an assistant turn with tool calls); a value of the wrong
// JSON type fails the whole body; "messages" must be present and not null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json.h"

namespace chat {

struct ChatToolCallFunction {
  std::string Name;
  std::string Arguments;  // JSON text
};

struct ChatToolCall {
  std::string ID;
  std::string Type;
  ChatToolCallFunction Function;
};

struct ChatMessage {
  std::string Role;
  std::string Content;
  std::string ReasoningContent;
  std::vector<ChatToolCall> ToolCalls;
  std::string ToolCallID;
  std::string Name;
};

struct ChatToolDefFunction {
  std::string Name;
  std::string Description;
  std::optional<nlohmann::json> Parameters;
};

struct ChatToolDef {
  std::string Type;
  std::optional<ChatToolDefFunction> Function;
};

struct ThinkingParam {
  std::string Type;
  int64_t BudgetTokens = 0;
};

struct ChatCompletionRequest {
  std::string Model;
  std::vector<ChatMessage> Messages;
  int64_t MaxTokens = 0;
  double Temperature = 0;
  bool Stream = false;
  std::optional<ThinkingParam> Thinking;
  bool EnableThinking = false;
  std::string ReasoningEffort;
  std::string Mode;
  std::string Arena;
  std::vector<ChatToolDef> Tools;
  std::optional<nlohmann::json> ToolChoice;  // written back as received
  std::vector<nlohmann::json> Functions;
  std::optional<nlohmann::json> FunctionCall;  // written back as received
};

struct CompletionTokenDetails {
  int64_t ReasoningTokens = 0;
};

struct ChatUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  std::optional<CompletionTokenDetails> CompletionTokensDetails;
};

struct ChatCompletionChoice {
  int64_t Index = 0;
  ChatMessage Message;
  std::string FinishReason;
};

struct ChatCompletionResponse {
  std::string ID;
  std::string Object = "chat.completion";
  int64_t Created = 0;
  std::string Model;
  std::vector<ChatCompletionChoice> Choices;
  ChatUsage Usage;
};

// One entry of the ordered fallback list; never serialised.
struct modelAttempt {
  std::string llmID;
  std::string provider;
  std::string model;
  std::string source;

  bool operator==(const modelAttempt&) const = default;
};

// The Messages front hands the chat road a body it built from a request already
// parsed at the nesting limit; the conversion wraps a tool schema a level deeper.
inline constexpr std::string_view kConvertedRequestKey = "converted_request";
inline constexpr std::size_t kConversionExtraDepth = 2;

// Decodes a request body. The failure's text is what the 400 reply shows as "details".
platform::Result<ChatCompletionRequest> BindChatCompletionRequest(std::string_view body,
                                                                  std::size_t maxDepth = platform::kMaxJSONDepth);
// Decodes a chat-completion reply by the same rules.
platform::Result<ChatCompletionResponse> BindChatCompletionResponse(std::string_view body);

// Output keys in the records' field order, with the always / if-set rules.
nlohmann::ordered_json ToJSON(const ChatMessage& m);
nlohmann::ordered_json ToJSON(const ChatCompletionRequest& r);
nlohmann::ordered_json ToJSON(const ChatCompletionResponse& r);

// The plain completion reply: one assistant choice with finish reason "stop".
ChatCompletionResponse PlainCompletion(std::string id, std::string model, std::string text, int64_t promptTokens,
                                       int64_t completionTokens, int64_t totalTokens);

}  // namespace chat
