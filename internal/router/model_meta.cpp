#include "router/model_meta.h"

#include <string_view>

#include "platform/text.h"
#include "router/text.h"

namespace router {
namespace {

bool has(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

bool isStrongTier(std::string_view tier) { return tier == "very_high" || tier == "high"; }

}  // namespace

ModelMeta llmConfigToModelMeta(const llm::LLMConfig& c) {
  ModelMeta m;
  m.ID = c.ID;
  m.Model = c.Model;
  m.Provider = c.Provider;
  m.CostPer1KTokens = c.CostPer1KTokens;
  m.TypicalLatencyMs = c.TypicalLatencyMs;
  m.FreeInputTokens = c.FreeInputTokens;
  m.FreeOutputTokens = c.FreeOutputTokens;
  m.FreeTokenQuotaPeriod = c.FreeTokenQuotaPeriod;

  const std::string id = platform::LowerASCII(c.ID);
  const std::string model = platform::LowerASCII(c.Model);
  auto either = [&](std::string_view word) { return has(id, word) || has(model, word); };

  m.Local = equalFold(c.Provider, "ollama") || equalFold(c.Provider, "local");
  if (either("gpt-4")) {
    m.QualityTier = "very_high";
    m.SupportsCode = true;
  } else if (either("gpt-3.5")) {
    m.QualityTier = "low";
    m.SupportsCode = true;
  }
  m.LongContext = has(id, "4") || has(id, "turbo") || isStrongTier(m.QualityTier);
  if (either("math")) m.Strengths.push_back("math");
  if (either("chat")) m.Strengths.push_back("chat");
  if (isStrongTier(m.QualityTier)) m.Strengths.push_back("analysis");
  return m;
}

ModelMeta localModelToMeta(const llm::LocalModelConfig& e) {
  ModelMeta m;
  m.ID = e.ID;
  m.Model = e.Model;
  m.Provider = e.Provider;
  m.Local = true;
  m.LatencyClass = "fast";
  m.QualityTier = (e.QualityTier.empty() || e.QualityTier == "low") ? localQualityTierFromID(e.ID, e.Model)
                                                                     : e.QualityTier;
  m.SupportsCode = e.SupportsCode;
  m.LongContext = e.LongContext;
  m.Strengths = e.Strengths;
  m.FreeInputTokens = e.FreeInputTokens;
  m.FreeOutputTokens = e.FreeOutputTokens;
  return m;
}

std::string localQualityTierFromID(const std::string& id, const std::string& model) {
  const double n = parseLocalParamSize(platform::LowerASCII(id + " " + model));
  if (n >= 30) return "high";
  if (n >= 7) return "medium";
  return "low";
}

double parseLocalParamSize(const std::string& text) {
  for (const char sep : {':', '-', '_'}) {
    const auto pos = text.rfind(sep);
    if (pos == std::string::npos || pos + 1 == text.size()) continue;
    std::string_view rest = std::string_view(text).substr(pos + 1);
    if (rest.ends_with('b')) rest.remove_suffix(1);
    const auto n = leadingDecimal(platform::TrimSpace(rest), /*whole=*/true);
    if (n && *n > 0) return *n;
  }
  return 0;
}

std::string extractModelFamily(const std::string& modelID) {
  const std::string id = platform::LowerASCII(modelID);
  for (const char* family : {"gpt", "claude", "llama", "gemini", "mistral"}) {
    if (has(id, family)) return family;
  }
  return "unknown";
}

int inferQualityFromModelID(const std::string& modelID) {
  const std::string id = platform::LowerASCII(modelID);
  if (has(id, "4") || has(id, "opus")) return 3;
  if (has(id, "turbo") || has(id, "sonnet") || has(id, "3.5") || has(id, "haiku")) return 2;
  return 1;
}

double estimateCostFromModelID(const std::string& modelID) {
  const std::string id = platform::LowerASCII(modelID);
  if (has(id, "4") || has(id, "opus")) return 5;
  if (has(id, "turbo") || has(id, "sonnet")) return 2;
  if (has(id, "3.5") || has(id, "haiku")) return 0.5;
  return 1;
}

int64_t estimateLatencyFromModelID(const std::string& modelID) {
  const std::string id = platform::LowerASCII(modelID);
  if (has(id, "4") || has(id, "opus")) return 800;
  if (has(id, "3.5") || has(id, "haiku")) return 300;
  return 500;
}

}  // namespace router
