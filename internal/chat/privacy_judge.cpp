// The privacy judge's prompt, the reading of its answer and the judge call.

#include "chat/privacy_judge.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>

#include <nlohmann/json.hpp>

#include "chat/custom.h"
#include "chat/forwarders.h"
#include "chat/services.h"
#include "llm/reply.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/custom_models.h"

namespace chat {

namespace {

constexpr std::string_view kPlaceholder = "{{prompt}}";

// This template is used when the user's template is blank. Its placeholder sits at the end, so the
// prompt follows "User prompt:".
constexpr std::string_view kDefaultJudgeTemplate =
    "You are a privacy routing judge. Analyse the user prompt below and decide whether it should stay "
    "local/private (it contains personal, confidential or internal material) or may go to a regular cloud "
    "model. Return only a JSON object with the key \"decision\" (the value \"local\" or \"regular\") and the "
    "key \"reason\" (a short reason). User prompt:\n{{prompt}}";

// These are the whole "decision" values, after trimming and lower-casing, that the JSON branch
// accepts as local. They are never searched for inside longer text.
constexpr std::array<std::string_view, 13> kLocalWords = {
    "yes",    "true",      "local",  "private", "internal", "internal_process", "route_local",
    "redact", "redaction", "mask",   "filter",  "sanitize", "sanitise"};
// These are the whole "decision" values that the JSON branch reads as regular.
constexpr std::array<std::string_view, 7> kRegularWords = {"no",    "false",    "regular",      "public",
                                                           "cloud", "external", "route_regular"};

template <size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view w) {
  for (std::string_view x : words) {
    if (x == w) return true;
  }
  return false;
}

const RE2& localPattern() {
  // Function-local statics compile each pattern once, on first use, and the language makes that
  // first initialization thread-safe.
  static const RE2 re(R"(\b(local|private|sensitive|redact|mask|filter|sanitize|sanitise|internal)\b)");
  return re;
}
const RE2& regularPattern() {
  // "non-private" and "not private" also match the local pattern through "private". The parser
  // lets any match of this pattern win over a local match, so such text reads as regular.
  static const RE2 re(R"(\b(regular|cloud|external|public|non-private|not private)\b)");
  return re;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A JSON value as a log line would print it: text as it is, "<nil>" for null or nothing.
std::string valueText(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  // Values that are not strings are dumped as JSON. For example, {"decision": true} yields "true",
  // which kLocalWords accepts, and false yields "false", which is a regular word.
  if (it == obj.end() || it->is_null()) return "<nil>";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Drops the fence lines around a fenced answer of three lines or more.
std::string unfenced(std::string_view answer) {
  // Only an answer that starts with ``` is unwrapped. "```json\n{...}\n```" has three lines: the
  // first is dropped, and the last is dropped only when it starts with ```, which leaves "{...}".
  // An answer of two lines or fewer is returned unchanged.
  if (!answer.starts_with("```")) return std::string(answer);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = answer.find('\n', start);
    lines.push_back(answer.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() < 3) return std::string(answer);
  size_t end = lines.size();
  if (platform::TrimSpace(lines.back()).starts_with("```")) --end;
  std::string joined;
  for (size_t i = 1; i < end; ++i) {
    if (i > 1) joined += '\n';
    joined += lines[i];
  }
  return std::string(platform::TrimSpace(joined));
}

privacyJudgeDecision decidedFrom(std::string_view answer) {
  privacyJudgeParse p = parsePrivacyJudgeDecision(answer);
  // An answer without a usable decision becomes an error. The chat route treats that error as an
  // undecided judge.
  if (!p.decided) return {false, {}, "judge response did not include a valid decision"};
  return {p.local, std::move(p.reason), {}};
}

}  // namespace

std::string buildPrivacyJudgePrompt(std::string_view tmpl, std::string_view prompt) {
  // The template is trimmed, and a blank one falls back to the default.
  std::string_view t = platform::TrimSpace(tmpl);
  if (t.empty()) t = kDefaultJudgeTemplate;
  if (!contains(t, kPlaceholder)) return fmt::format("{}\n\nUser prompt:\n{}", t, prompt);
  std::string out;
  size_t pos = 0;
  // The placeholders are searched for in the template, not in the output, so a prompt that itself
  // contains "{{prompt}}" is never expanded again. For example, "A {{prompt}} B {{prompt}}" with
  // "x" gives "A x B x".
  for (size_t hit; (hit = t.find(kPlaceholder, pos)) != std::string_view::npos; pos = hit + kPlaceholder.size()) {
    out.append(t.substr(pos, hit - pos));
    out.append(prompt);
  }
  out.append(t.substr(pos));
  return out;
}

privacyJudgeParse parsePrivacyJudgeDecision(std::string_view raw) {
  std::string_view trimmed = platform::TrimSpace(raw);
  // A blank answer is undecided, and its reason says so.
  if (trimmed.empty()) return {false, "empty judge response", false};
  std::string answer = unfenced(trimmed);

  auto doc = platform::ParseJSON(answer, false);
  // A JSON object whose decision is in neither list falls through to the text scan below.
  if (doc.is_object()) {
    std::string decision = platform::LowerASCII(platform::TrimSpace(valueText(doc, "decision")));
    std::string reason(platform::TrimSpace(valueText(doc, "reason")));
    if (among(kLocalWords, decision)) return {true, std::move(reason), true};
    if (among(kRegularWords, decision)) return {false, std::move(reason), true};
  }

  // The literal checks look for compact JSON only, such as "decision":"local" with no spaces. A
  // spaced form reaches only the word patterns.
  std::string lower = platform::LowerASCII(answer);
  if (contains(lower, "route_local") || contains(lower, R"("decision":"local")")) return {true, answer, true};
  for (std::string_view word : {"redact", "mask", "filter", "sanitize", "internal"}) {
    if (contains(lower, fmt::format(R"("decision":"{}")", word))) return {true, answer, true};
  }
  if (contains(lower, "route_regular") || contains(lower, R"("decision":"regular")")) return {false, answer, true};
  // For example, "keep it local, not cloud" matches both patterns, and the regular match wins.
  bool regular = RE2::PartialMatch(lower, regularPattern());
  if (RE2::PartialMatch(lower, localPattern()) && !regular) return {true, answer, true};
  if (regular) return {false, answer, true};
  // When nothing matched, the answer is kept as the reason but is marked undecided.
  return {false, answer, false};
}

privacyJudgeDecision decidePrivacyRouteWithJudge(Services& s, const platform::Context& ctx, const std::string& userID,
                                                 std::string_view prompt, const store::UserPrefs& prefs) {
  // The judge model id is trimmed, and an empty id is an error before any call is made.
  std::string judge(platform::TrimSpace(prefs.PrivacyJudgeModelID));
  if (judge.empty()) return {false, {}, "privacy judge model not configured"};
  std::string judgePrompt = buildPrivacyJudgePrompt(prefs.PrivacyJudgePromptTemplate, prompt);

  forwardResult local = forwardToOllamaGenerate(ctx, judge, judgePrompt);
  // The local call counts only when it did not fail, its status is below 300 and its text is not
  // blank. Anything else falls through to the custom model of the same id.
  if (local.ok() && local.status < 300 && !platform::TrimSpace(local.text).empty()) return decidedFrom(local.text);
  std::string ollamaErr =
      local.ok() ? fmt::format("judge ollama call returned status={} with empty or unusable response", local.status)
                 : local.error;

  // Without a store, the Ollama error is final.
  if (!s.Store) {
    return {false, {},
            fmt::format("judge ollama call failed with no store fallback: status={} err={}", local.status, ollamaErr)};
  }
  auto custom = store::GetUserCustomModelWithKey(*s.Store, userID, judge);
  if (!custom) {
    return {false, {},
            fmt::format("judge model '{}' unavailable as ollama or custom: ollama_err={} custom_err={}", judge,
                        ollamaErr, custom.error().message())};
  }
  // A fresh request holds the judge prompt as its only user message, so nothing from the user's
  // own chat request is sent to the judge.
  ChatCompletionRequest req;
  req.Messages.push_back({"user", judgePrompt, {}, {}, {}, {}});
  forwardResult r = forwardToCustomModel(ctx, *custom, judgePrompt, req);
  if (!r.ok()) {
    return {false, {},
            fmt::format("judge custom model failed: status={} err={}", r.status,
                        llm::reply::Redact(r.error, platform::TrimSpace(custom->APIKey)))};
  }
  return decidedFrom(r.text);
}

}  // namespace chat
