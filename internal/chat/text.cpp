/*
 * Flattens chat messages into a prompt or picks the latest user turn, derives a router mode from
 * the model name and reasoning effort, makes rough word-based token, reasoning and cost estimates,
 * cuts text for logs at UTF-8 lead bytes, and classifies a prompt. Classification prefers a router
 * that implements the category/complexity detector, falls back to the heuristic estimate for
 * whichever part the router leaves open, and rewrites the category through the V3 mapping when the
 * router reports using V3. The only shared state is the atomic counter behind the request-id
 * fallback.
 */
#include "chat/text.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>

#include "platform/text.h"
#include "router/classification.h"
#include "router/router.h"
#include "selection/prompt_estimate.h"

namespace chat {

bool isSpace(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t millisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

std::string generateRequestID() {
  // Random rather than read off the clock: concurrent requests see the same
  // nanosecond, and a repeated id loses that request's history row.
  std::uint64_t bits = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&bits), sizeof bits) != 1) {
    // Used only when RAND_bytes fails; the counter is seeded once from the wall clock on first
    // use, and fetch_add gives concurrent callers distinct values.
    static std::atomic<std::uint64_t> next{static_cast<std::uint64_t>(unixNanos())};
    bits = next.fetch_add(1, std::memory_order_relaxed);
  }
  // Zero-padded to 16 digits, e.g. bits 0xff gives "00000000000000ff".
  return fmt::format("{:016x}", bits);
}

std::string buildPrompt(const std::vector<ChatMessage>& messages) {
  std::string out;
  for (size_t i = 0; i < messages.size(); ++i) {
    // A separator goes only between messages, so there is no trailing newline and an empty list
    // yields "".
    if (i) out += '\n';
    out += messages[i].Role;
    out += ": ";
    out += messages[i].Content;
  }
  return out;
}

std::string extractLastUserMessage(const std::vector<ChatMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    // Scanning from the back makes the newest user turn win; the role match ignores case, so
    // "User" counts too.
    if (platform::EqualFoldASCII(it->Role, "user")) return it->Content;
  }
  return buildPrompt(messages);
}

std::string determineMode(std::string_view model, std::string_view reasoningEffort) {
  // Substring checks run in order: a name containing "gpt-4" is "accurate" whatever the effort,
  // and effort is read only for names containing "o1" or "o3", e.g. "o1-mini" with effort "" gives
  // "balanced".
  if (model.find("gpt-4") != std::string_view::npos) return "accurate";
  if (model.find("gpt-3.5") != std::string_view::npos) return "fast";
  if (model.find("o1") == std::string_view::npos && model.find("o3") == std::string_view::npos) return "auto";
  if (reasoningEffort == "low") return "fast";
  if (reasoningEffort == "high") return "accurate";
  return "balanced";
}

int64_t countWords(std::string_view text) {
  int64_t words = 0;
  bool inWord = false;
  for (unsigned char ch : text) {
    bool space = isSpace(ch);
    // A word is counted at each space-to-non-space transition, e.g. "  a  b " gives 2.
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

int64_t estimateTokensFromText(std::string_view text) {
  // E.g. 10 words give 13 tokens, 1 word gives 1 (1.3 truncated).
  return static_cast<int64_t>(static_cast<double>(countWords(text)) * 1.3);
}

int64_t estimateReasoningTokens(std::string_view effort, int64_t completionTokens) {
  // Integer division and case-sensitive matching: 9 tokens at "low" give 0, and "High" gives 0.
  if (effort == "high") return completionTokens / 2;
  if (effort == "medium") return completionTokens / 4;
  if (effort == "low") return completionTokens / 10;
  return 0;
}

bool isFreeOrLocalModel(std::string_view provider, std::string_view model) {
  std::string p = platform::LowerASCII(platform::TrimSpace(provider));
  if (p == "local" || p == "ollama") return true;
  return platform::LowerASCII(platform::TrimSpace(model)).find(":free") != std::string::npos;
}

// E.g. 1 token costs 1 cent, 1000 costs 1, 1001 costs 2, 0 costs 0.
double estimateCostCents(int64_t tokens) { return std::ceil(static_cast<double>(tokens) / 1000.0); }

std::string truncateForLog(std::string_view text, int n) {
  if (n <= 0) return {};
  size_t pos = 0;
  int points = 0;
  while (pos < text.size() && points < n) {
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    // Width comes from the lead byte: below 0x80 is 1, from 0xC0 is 2, from 0xE0 is 3, from 0xF0
    // is 4; a stray continuation byte counts as one point of its own.
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The clamp stops a sequence cut short at the end of the text from stepping past it.
    pos = std::min(text.size(), pos + len);
    ++points;
  }
  // No ellipsis when the whole text fits, e.g. n = 5 on "abc" returns "abc".
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

std::string mapV3CategoryToRecommendCategory(std::string_view v3Category, std::string_view fallback) {
  // Matched after trimming and lower-casing, so " Coding" maps to "code_generation"; any other
  // value returns the fallback unchanged.
  std::string c = platform::LowerASCII(platform::TrimSpace(v3Category));
  if (c == "chat") return "chat";
  if (c == "tool") return "tool";
  if (c == "basic") return "basic";
  if (c == "coding") return "code_generation";
  if (c == "simple") return "simple";
  if (c == "reasoning") return "reasoning";
  return std::string(fallback);
}

PromptClass detectRecommendCategoryAndComplexity(const router::Router* rt, const std::string& prompt) {
  PromptClass out;
  // The heuristic opinion runs the category classifier, so it is only asked
  // for when the router's own answer leaves a part of it open (or there is no
  // such router): it would be overwritten otherwise.
  std::optional<selection::PromptEstimate> heuristic;
  // Computes the heuristic estimate at most once, so both fields come from one run.
  auto firstOpinion = [&]() -> const selection::PromptEstimate& {
    if (!heuristic) heuristic = selection::DetectCategoryAndComplexity(prompt);
    return *heuristic;
  };
  // dynamic_cast of a null pointer is also null, so rt may be null and then takes the heuristic
  // path.
  const auto* detector = dynamic_cast<const router::CategoryComplexityDetector*>(rt);
  if (detector == nullptr) {
    out.category = firstOpinion().Category;
    out.complexity = firstOpinion().Complexity;
  } else {
    router::CategoryComplexityResult r = detector->DetectCategoryComplexity(prompt);
    // A blank or whitespace-only router category counts as open.
    out.category = !platform::TrimSpace(r.Category).empty() ? r.Category : firstOpinion().Category;
    // NaN compares false and keeps the first opinion.
    out.complexity = r.Complexity >= 0 ? r.Complexity : firstOpinion().Complexity;
    if (r.UsedV3) {
      out.usedV3 = true;
      out.v3Category = r.V3Category;
      out.v3Label = r.V3Label;
      out.v3Trace = r.V3Trace;
      // The category chosen just above is the fallback, so an unrecognised V3 category keeps it.
      out.category = mapV3CategoryToRecommendCategory(r.V3Category, out.category);
    }
  }
  // E.g. a router complexity of 1.7 becomes 1.0.
  out.complexity = std::clamp(out.complexity, 0.0, 1.0);
  return out;
}

}  // namespace chat
