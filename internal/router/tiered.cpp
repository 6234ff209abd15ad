#include "router/tiered.h"

#include <algorithm>

#include <fmt/format.h>

#include "router/features_internal.h"
#include "router/prompt_scan.h"

namespace router {
namespace {

const char* boolText(bool b) { return b ? "true" : "false"; }

struct Tier1Rule {
  const char* Name;
  const char* Category;
  // The rule's confidence; negative when the rule has no result for the
  // prompt (basic and simple), which the trace records as a plain miss.
  double (*Confidence)(const PromptScan&, const PromptFeatures&);
  double floor;  // the threshold is at least this
};

double basicRule(const PromptScan& s, const PromptFeatures& f) { return isBasicHeuristic(s.prompt, f) ? 0.95 : -1; }
double simpleRule(const PromptScan& s, const PromptFeatures& f) { return isSimpleHeuristic(s.prompt, f) ? 0.92 : -1; }

// In evaluation order; the first hit decides.
constexpr Tier1Rule kTier1Rules[] = {
    {"basic", "BASIC", basicRule, 0},          {"simple", "SIMPLE", simpleRule, 0},
    {"chat", "CHAT", chatConfidence, 0},       {"tool", "TOOL", toolConfidence, 0.9},
    {"coding", "CODING", codingConfidence, 0}, {"reasoning", "REASONING", reasoningConfidence, 0},
};

// Category, label, complexity and its confidence for a category that carries a level.
V3Classification leveled(std::string category, double confidence, const PromptScan& s, const PromptFeatures& f,
                         std::string* levelOut, double* rawOut) {
  const double raw = v3RawScore(category, s, f);
  std::string level = v3ComplexityLevel(category, raw);
  V3Classification out;
  out.Label = category + "-" + level;
  out.Category = std::move(category);
  out.CategoryConfidence = confidence;
  out.Complexity = raw / 100;
  out.ComplexityConfidence = v3ComplexityConfidence(confidence, raw);
  *levelOut = std::move(level);
  *rawOut = raw;
  return out;
}

V3Classification fixedLevel(const char* category, double confidence, double complexity, double cxConfidence) {
  V3Classification out;
  out.Category = category;
  out.Label = category;
  out.CategoryConfidence = confidence;
  out.Complexity = complexity;
  out.ComplexityConfidence = cxConfidence;
  return out;
}

V3Classification classify(const RouteRequest& req, const PromptFeatures& f, const RouterConfig& cfg) {
  const PromptScan s(req.Prompt);
  const double T = cfg.V3Tier1ShortcutThreshold <= 0 ? 0.9 : cfg.V3Tier1ShortcutThreshold;
  std::vector<std::string> trace;
  std::string level;
  double raw = 0;

  // Tier 0: hard signals.
  const char* tier0 = nullptr;
  if (s.counts.containsAny(Phrases::ToolMetadata)) {
    trace.emplace_back("tier0.tool_metadata hit");
    tier0 = "TOOL";
  } else if (modeAsksForReasoning(req.Mode) || s.counts.containsAny(Phrases::ReasoningMetadata)) {
    trace.emplace_back("tier0.reasoning_metadata hit");
    tier0 = "REASONING";
  } else if (const int64_t L = cfg.V3LongContextThreshold <= 0 ? 50000 : cfg.V3LongContextThreshold;
             f.TokenEstimate > L) {
    trace.push_back(fmt::format("tier0.long_context hit token_estimate={}", f.TokenEstimate));
    tier0 = "REASONING";
  }
  if (tier0 != nullptr) {
    auto out = leveled(tier0, 1.0, s, f, &level, &raw);
    out.Trace = std::move(trace);
    return out;
  }

  // Tier 1: keyword heuristics.
  for (const auto& rule : kTier1Rules) {
    const double c = rule.Confidence(s, f);
    const double threshold = std::max(T, rule.floor);
    if (c < 0) {
      trace.push_back(fmt::format("tier1.{} miss", rule.Name));
      continue;
    }
    const bool hit = c >= threshold;
    trace.push_back(
        fmt::format("tier1.{} conf={:.2f} threshold={:.2f} hit={}", rule.Name, c, threshold, boolText(hit)));
    if (!hit) continue;
    V3Classification out;
    if (std::string_view(rule.Category) == "BASIC") {
      out = fixedLevel("BASIC", c, 0.1, 0.95);
    } else if (std::string_view(rule.Category) == "SIMPLE") {
      out = fixedLevel("SIMPLE", c, 0.12, 0.92);
    } else {
      out = leveled(rule.Category, c, s, f, &level, &raw);
      trace.push_back(
          fmt::format("tier1.{} selected category={} level={} raw={:.2f}", rule.Name, rule.Category, level, raw));
    }
    out.Trace = std::move(trace);
    return out;
  }

  // Tier 2: the classifier, or a last rule.
  trace.emplace_back("tier2.semantic_fallback");
  const auto [category, r] = resolveTier2SemanticCategory(req.Prompt, f);
  V3Classification out;
  if (category == "BASIC") {
    out = fixedLevel("BASIC", r, 0.1, 0.9);
  } else if (category == "SIMPLE") {
    out = fixedLevel("SIMPLE", r, 0.12, 0.9);
  } else {
    out = leveled(category, r, s, f, &level, &raw);
    trace.push_back(fmt::format("tier2.selected category={} level={} raw={:.2f}", category, level, raw));
  }
  out.Trace = std::move(trace);
  return out;
}

}  // namespace

std::string normalizeV3Mode(std::string_view mode) {
  std::string m = toLowerUnicode(platform::TrimUnicodeSpace(mode));
  if (m == "active" || m == "canary" || m == "shadow") return m;
  return "shadow";
}

uint32_t fnvLikeHash(std::string_view text) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < text.size();) h = (h ^ static_cast<uint32_t>(platform::NextCodePoint(text, i))) * 16777619u;
  return h;
}

bool shouldApplyV3(const RouteRequest& req, const RouterConfig& cfg) {
  if (!cfg.EnableCategoryComplexityV3) return false;
  const auto mode = normalizeV3Mode(cfg.CategoryComplexityV3Mode);
  if (mode == "active") return true;
  if (mode == "shadow") return false;
  double p = cfg.V3CanaryPercent;
  if (p <= 0) p = 10;
  if (p > 100) p = 100;
  return p > static_cast<double>(fnvLikeHash(req.Prompt) % 100);
}

V3Classification classifyAndEstimateV3WithTrace(const RouteRequest& req, const PromptFeatures& f,
                                                const RouterConfig& cfg) {
  return classify(req, f, cfg);
}

V3Classification classifyAndEstimateV3(const RouteRequest& req, const PromptFeatures& f, const RouterConfig& cfg) {
  auto out = classify(req, f, cfg);
  out.Trace.clear();
  return out;
}

CategoryVerdict resolveTier2SemanticCategory(std::string_view prompt, const PromptFeatures& f) {
  if (auto ml = DetectCategoryML(prompt)) return {mapLegacyMLCategoryToV3(ml->Category), ml->Confidence};
  if (f.HasMultiStepHints || f.HasMath || f.NumQuestions > 1) return {"REASONING", 0.65};
  return {"CHAT", 0.62};
}

std::string mapLegacyMLCategoryToV3(std::string_view label) {
  const std::string l = toLowerUnicode(platform::TrimUnicodeSpace(label));
  if (l == "basic") return "BASIC";
  if (l == "chat") return "CHAT";
  if (l == "tool") return "TOOL";
  if (l == "code" || l == "coding" || l == "generation" || l == "code_generation") return "CODING";
  if (l == "math" || l == "analysis" || l == "reasoning") return "REASONING";
  return "SIMPLE";
}

std::string mapV3CategoryToLegacy(std::string_view v3Category) {
  if (v3Category == "CHAT") return "chat";
  if (v3Category == "TOOL" || v3Category == "REASONING") return "analysis";
  if (v3Category == "CODING") return "code_generation";
  return "general";
}

}  // namespace router
