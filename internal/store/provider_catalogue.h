#pragma once
// The provider catalogue `provider_models` (the ids each provider's model list
// reported) and the OpenRouter capability table, both replaced at run time from
// what the providers report.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "store/store.h"

namespace store {

// One row of `openrouter_model_capabilities`. An absent list is stored as JSON null.
struct OpenRouterModelCapability {
  std::string ModelID;
  std::string CanonicalSlug;
  bool SupportsTools = false;
  bool SupportsReasoning = false;
  bool SupportsStructured = false;
  bool SupportsParallelToolCall = false;
  std::optional<std::vector<std::string>> SupportedParameters;
  std::optional<std::vector<std::string>> InputModalities;
  std::optional<std::vector<std::string>> OutputModalities;
  int64_t ContextLength = 0;
  int64_t MaxCompletionTokens = 0;
  bool IsModerated = false;
};

// Replaces the ids of one provider (its canonical name) in one transaction; blank ids
// are dropped first, and a list with no id left fails without touching the table.
platform::Result<int64_t> ReplaceProviderModels(Store& s, std::string_view provider, const std::vector<std::string>& ids,
                                                std::string_view scraped_at);
// The ids stored under every spelling of the provider; empty for a blank name.
platform::Result<std::unordered_set<std::string>> GetProviderModelsByProvider(Store& s, std::string_view provider);

// Replaces the whole capability table; ids and slugs are stored in the normalised
// (lower-case) form that the look-ups search for.
platform::Result<int64_t> ReplaceOpenRouterModelCapabilities(Store& s,
                                                             const std::map<std::string, OpenRouterModelCapability>& rows,
                                                             std::string_view scraped_at);
// The first candidate (after normalising and de-duplicating) with a row by model id or canonical slug.
std::optional<OpenRouterModelCapability> getOpenRouterCapabilityByCandidates(Store& s,
                                                                            const std::vector<std::string>& candidates);

// Lower-cased and trimmed, then a leading "models/" and a leading "openrouter/" removed, in that order.
std::string normalizeOpenRouterCapabilityModelID(std::string_view id);
std::vector<std::string> dedupeCapabilityCandidates(const std::vector<std::string>& ids);

}  // namespace store
