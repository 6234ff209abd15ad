#pragma once
// Tool calls in the chat pipeline: whether a request needs a model that can
// call tools, which models can, whether the calls a model emitted are usable,
// and whether a request belongs to a tool conversation (the pin's business).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/pipeline.h"
#include "chat/types.h"

namespace chat {

struct Services;

// Tools or legacy functions defined, or tool use asked for in words.
bool requestRequiresTools(std::string_view lastUserMessage, const ChatCompletionRequest& req);
// Plain substring tests on the lower-cased text ("mcp" matches inside words too).
bool looksLikeToolPrompt(std::string_view text);

// Tool name (trimmed, lower-cased) -> the argument names its schema requires.
using RequiredToolFields = std::map<std::string, std::vector<std::string>>;
RequiredToolFields getRequiredToolFields(const std::vector<ChatToolDef>& tools);
std::vector<std::string> extractRequiredFields(const nlohmann::json& parameters);
// True when any tool call of the message carries unusable arguments.
bool hasInvalidToolCallArguments(const std::vector<ChatToolDef>& tools, const ChatMessage& message);

// The name rules, for models the catalogue says nothing about.
bool isModelToolCapableFallback(std::string_view provider, std::string_view model);
// The catalogue's answer when it knows one, else the name rules; never a
// "codex" model.
bool isModelToolCapable(Services& s, std::string_view provider, std::string_view model);
// The candidates in the tool-calling reference, else those the capability
// check accepts; order kept, possibly empty.
std::vector<CandidateModel> filterToolCapableCandidates(Services& s, const std::vector<CandidateModel>& candidates);

// Tools, a tool choice, or a message that is a tool result or carries calls.
bool hasToolEpisodeContext(const ChatCompletionRequest& req);

}  // namespace chat
