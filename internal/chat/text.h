#pragma once
// Small pure helpers of the chat pipeline: request ids, the flattened prompt,
// the router mode, token and cost estimates, prompt classification, log cuts.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chat/types.h"

namespace router {
class Router;
}

namespace chat {

// 16 lower-case hex characters, random, so that no two requests share one.
std::string generateRequestID();
// "role: content" per message, joined by newlines.
std::string buildPrompt(const std::vector<ChatMessage>& messages);
// The last "user" message's content (any case), else the whole prompt.
std::string extractLastUserMessage(const std::vector<ChatMessage>& messages);
// The router mode implied by the model name and reasoning effort.
std::string determineMode(std::string_view model, std::string_view reasoningEffort);

// The white space words are counted between: blank and \t through \r.
bool isSpace(unsigned char ch);
// The wall clock in nanoseconds since the Unix epoch.
int64_t unixNanos();
// Whole milliseconds on the steady clock since `t`.
int64_t millisSince(std::chrono::steady_clock::time_point t);

// Runs of non-space characters.
int64_t countWords(std::string_view text);
// Words times 1.3, truncated.
int64_t estimateTokensFromText(std::string_view text);
// Share of the completion spent reasoning, by the exact effort word; 0 otherwise.
int64_t estimateReasoningTokens(std::string_view effort, int64_t completionTokens);
// Local runtimes and ":free" models cost nothing.
bool isFreeOrLocalModel(std::string_view provider, std::string_view model);
// The flat cost of a model without a usable price: tokens / 1000, rounded up to whole cents.
double estimateCostCents(int64_t tokens);
// At most n code points, then "..."; empty for n <= 0.
std::string truncateForLog(std::string_view text, int n);

// The prompt classification shared by the chat and recommendation endpoints.
struct PromptClass {
  std::string category;
  double complexity = 0;  // in [0, 1]
  bool usedV3 = false;
  std::string v3Category;
  std::string v3Label;
  std::vector<std::string> v3Trace;
};
PromptClass detectRecommendCategoryAndComplexity(const router::Router* rt, const std::string& prompt);
std::string mapV3CategoryToRecommendCategory(std::string_view v3Category, std::string_view fallback);

}  // namespace chat
