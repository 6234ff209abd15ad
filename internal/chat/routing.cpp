// Candidate routing: one selected model per request, from the user's ranked
// pool (or the router) on automatic routing, from the model text otherwise,
// then validated against the exclusion cache and the provider's model list.

#include <algorithm>

#include "chat/custom.h"
#include "chat/pipeline.h"
#include "chat/pool.h"
#include "chat/tools.h"
#include "chat/services.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "selection/prompt_estimate.h"
#include "store/catalogue_lookup.h"
#include "store/model_validator.h"

namespace chat {

using logging::DebugLogger;
using logging::InfoLogger;
using logging::ModelSelectionLogger;

// The provider comes from the metadata, trimmed and lower-cased, and the id fills whichever half
// is missing by splitting at the first "/". Examples: "groq/llama3-70b" with empty metadata gives
// {"groq", "llama3-70b"}. "a/b/c" gives {"a", "b/c"}. "/x" gives {"", "x"}, because an empty
// prefix names no provider. "llama3" gives {"", "llama3"}.
std::pair<std::string, std::string> resolveProviderAndModel(std::string_view id, const router::ModelMeta& meta) {
  std::string provider = platform::LowerASCII(platform::TrimSpace(meta.Provider));
  std::string model = meta.Model;
  if (provider.empty() || model.empty()) {
    auto slash = id.find('/');
    std::string_view first = id.substr(0, slash);
    // Only an id with a "/" names its provider: a bare "llama3" is a model of no known provider.
    if (provider.empty() && slash != std::string_view::npos && !first.empty()) provider = platform::LowerASCII(first);
    if (model.empty() && slash != std::string_view::npos) model = std::string(id.substr(slash + 1));
  }
  if (model.empty()) model = std::string(id);
  return {provider, model};
}

std::optional<router::ModelMeta> modelMetaForID(const Services& s, const std::string& id) {
  // Metadata exists only for a rule-based router. Another router kind, a missing router or an
  // empty id yields nullopt, and the caller keeps whatever it had.
  if (id.empty() || !s.rt) return std::nullopt;
  if (const auto* rb = dynamic_cast<const router::RuleBasedRouter*>(s.rt.get())) return rb->ModelMetaByID(id);
  return std::nullopt;
}

// A ranked candidate's own ModelID is a catalogue id: OpenRouter, NVIDIA and
// Groq list theirs as "vendor/model", so the provider prefix is added whenever
// the id does not already carry it. Taking "vendor" for the provider would send
// the request to another provider, or to none.
std::string qualifiedModelID(std::string_view provider, std::string_view model) {
  if (provider.empty()) return std::string(model);
  // The length test keeps the index provider.size() inside the model. The prefix must be followed
  // by "/", so provider "groq" with model "groq" becomes "groq/groq". With model "GROQ/llama" the
  // prefix matches case-insensitively and the model is returned unchanged.
  if (model.size() > provider.size() && model[provider.size()] == '/' &&
      platform::EqualFoldASCII(model.substr(0, provider.size()), provider)) {
    return std::string(model);
  }
  return std::string(provider) + "/" + std::string(model);
}

namespace {

// Maps request modes, including aliases, to a routing priority. A mode not in this table leaves
// the priority taken from the user's preferences.
const std::pair<std::string_view, std::string_view> kModePriority[] = {
    {"fast", "fast"},         {"speed", "fast"},          {"cheap", "cheap"},
    {"quality", "accurate"},  {"accurate", "accurate"},   {"balanced", "balanced"},
    {"local_only", "local_only"}, {"only_local", "local_only"}, {"local_first", "local_first"},
};

const char* errText(const platform::Result<std::vector<CandidateModel>>& r) {
  // Success is shown as "<nil>" so the log lines keep the same shape whether or not generation
  // failed.
  return r ? "<nil>" : r.error().message().c_str();
}

// The category the ranking uses: the request's arena when it names one of the
// five and differs from the detected one. The records keep the detected one.
std::string rankingCategory(const chatPipelineState& st) {
  const std::string& arena = st.request.Arena;
  if (arena.empty()) return st.category;
  static constexpr std::string_view kArenas[] = {"general", "chat", "code_generation", "math", "analysis"};
  // A name outside the five, such as "coding", is ignored, and the detected category is used for
  // ranking.
  if (std::find(std::begin(kArenas), std::end(kArenas), arena) == std::end(kArenas)) {
    DebugLogger.Printf("[DEBUG-CHAT] Invalid arena '{}', using detected '{}'", arena, st.category);
    return st.category;
  }
  if (arena == st.category) {
    DebugLogger.Printf("[DEBUG-CHAT] Arena parameter matches detected category: {}", arena);
    return st.category;
  }
  DebugLogger.Printf("[DEBUG-CHAT] Arena override: detected={} → forced={}", st.category, arena);
  return arena;
}

// Filter e: the tool-capable part of the pool, or the pool unchanged when
// none of it is.
std::vector<CandidateModel> keepToolCapable(Services& s, const chatPipelineState& st, std::vector<CandidateModel> pool) {
  std::vector<CandidateModel> capable = filterToolCapableCandidates(s, pool);
  ModelSelectionLogger.Printf("FILTER_STEP request_id={} step=tool_capable before={} after={}", st.requestID,
                              pool.size(), capable.size());
  // Falling back to the whole pool lets ranking still run when no candidate can call tools. The
  // later tool check then decides whether the selection stands.
  return capable.empty() ? pool : capable;
}

// Step 8: automatic selection. True when it answered.
bool autoSelect(Services& s, RequestContext& c, chatPipelineState& st) {
  InfoLogger.Printf("No model specified, using unified router logic for user {}", st.userID);
  // The mode override is written into a copy so that st.prefs keeps the user's stored preferences.
  st.workingPrefs = st.prefs;
  if (!st.request.Mode.empty()) {
    // There is no break, but the keys are distinct, so at most one entry matches. The debug line
    // below prints even when nothing matched.
    for (auto [mode, priority] : kModePriority) {
      if (st.request.Mode == mode) st.workingPrefs.Priority = std::string(priority);
    }
    DebugLogger.Printf("[DEBUG-CHAT] Overriding priority with req.Mode: {} -> {}", st.request.Mode,
                       st.workingPrefs.Priority);
  }
  DebugLogger.Printf("[DEBUG-CHAT] Before SmartFilterAndRank: Store={}, keys={}", s.Store != nullptr,
                     s.keys != nullptr);
  ModelSelectionLogger.Printf("START request_id={} original_model={}", st.requestID, st.request.Model);

  bool selected = false;
  // Smart ranking needs both the store and the key store; without either, control goes straight to
  // the legacy router.
  if (s.Store && s.keys) {
    auto pool = generateCandidatesForUser(s, c.Context(), st.userID);
    size_t count = pool ? pool->size() : 0;
    DebugLogger.Printf("[DEBUG-CHAT] GenerateCandidatesForUser: {} candidates, err={}", count, errText(pool));
    ModelSelectionLogger.Printf("CANDIDATES_GENERATED request_id={} count={} error={}", st.requestID, count,
                                errText(pool));
    if (pool && !pool->empty()) {
      std::string type = selection::GetComplexityType(st.complexity);
      ModelSelectionLogger.Printf("CATEGORY_COMPLEXITY request_id={} prompt_len={} category={} complexity={:.3f} "
                                  "type={} v3={} v3_cat={}",
                                  st.requestID, st.lastUserMessage.size(), st.category, st.complexity, type,
                                  st.usedV3, st.v3Category);
      std::string category = rankingCategory(st);
      // The order matters: pool filters, then the tool filter, then recent speeds are added before
      // ranking so the ranker can use them, then the affinity bonus. The top candidate is read
      // only after the bonus has been applied.
      std::vector<CandidateModel> filtered = filterPool(st, std::move(*pool));
      if (st.needsTools) filtered = keepToolCapable(s, st, std::move(filtered));
      enrichWithRecentSpeeds(s, st, filtered);
      // The size is captured here because the vector is moved into the ranker on the next line.
      size_t from = filtered.size();
      st.ranked = rankCandidates(std::move(filtered), st.lastUserMessage, category, st.workingPrefs.Priority,
                                 st.complexity, st.workingPrefs.MLWeight);
      DebugLogger.Printf("[DEBUG-CHAT] After SmartFilterAndRank: {} ranked models from {} candidates",
                         st.ranked.size(), from);
      ModelSelectionLogger.Printf("RANKED request_id={} count={} from={} priority={} ml_weight={:.2f}", st.requestID,
                                  st.ranked.size(), from, st.workingPrefs.Priority, st.workingPrefs.MLWeight);
      applyAffinityBonus(s, st.userID, st.workingPrefs.MLWeight, st.ranked);
      if (!st.ranked.empty()) {
        const CandidateModel& top = st.ranked.front();
        st.selectedModel = top.ModelID;
        st.selectedProvider = top.Provider;
        st.selectedSource = top.Source;
        // A top candidate whose ModelID is empty does not count as a selection, so the router
        // fallback below still gets its turn.
        selected = !st.selectedModel.empty();
        DebugLogger.Printf("[DEBUG-CHAT] Auto-selected model: {} (provider={}, category={}, complexity={:.2f}, type={})",
                           top.ModelID, top.Provider, category, st.complexity, type);
        ModelSelectionLogger.Printf("SELECTED request_id={} model={} provider={} category={} complexity={:.3f} type={}",
                                    st.requestID, top.ModelID, top.Provider, category, st.complexity, type);
      } else {
        DebugLogger.Printf("[DEBUG-CHAT] WARNING: No ranked models returned!");
        ModelSelectionLogger.Printf("ERROR request_id={} step=ranking error=no_models_ranked", st.requestID);
      }
    }
  }

  // The legacy router is skipped when the preferences demand free-only or local-only models.
  if (!selected && s.rt && !st.workingPrefs.OnlyFree && !st.workingPrefs.OnlyLocal) {
    if (auto routed = s.rt->RouteWithPrefs(st.prompt, st.mode, st.userID, st.workingPrefs)) {
      InfoLogger.Printf("Fallback to legacy router: {}", *routed);
      ModelSelectionLogger.Printf("FALLBACK request_id={} reason=no_smart_model fallback_model={}", st.requestID,
                                  *routed);
      st.selectedModel = *routed;
      // The router returns a bare id, so provider and source from any earlier candidate are
      // cleared. The provider is then resolved later from the id text.
      st.selectedProvider.clear();
      st.selectedSource.clear();
      selected = true;
    }
  }
  if (!selected) {
    // Returning true tells chatRouting that a response was already written.
    if (st.ranked.empty()) {
      c.JSON(500, {{"error", "no candidate models available"}});
      return true;
    }
    // This is reached only when something was ranked but neither its top ModelID nor the router
    // produced a selection. The top candidate is then used as it stands.
    const CandidateModel& top = st.ranked.front();
    DebugLogger.Printf("[DEBUG-CHAT] Fallback to top ranked candidate: {} (provider={})", top.ModelID, top.Provider);
    st.selectedModel = top.ModelID;
    st.selectedProvider = top.Provider;
    st.selectedSource = top.Source;
  }
  return false;
}

// Step 9: the provider of an explicitly named model.
void explicitSelect(Services& s, chatPipelineState& st) {
  st.selectedModel = st.request.Model;
  const std::string& text = st.request.Model;
  // Text containing "/" is split at the first "/": "OpenAI/gpt-4o" becomes provider "openai" and
  // model "gpt-4o". A leading "/" (slash at 0) keeps the whole text as the model. Without a store
  // the text is used unsplit, and the provider is left as it was.
  if (text.find('/') != std::string::npos || !s.Store) {
    auto slash = text.find('/');
    if (slash != std::string::npos && slash > 0) {
      st.selectedProvider = platform::LowerASCII(text.substr(0, slash));
      st.selectedModel = text.substr(slash + 1);
      DebugLogger.Printf("[EXPLICIT-MODEL] Extracted provider='{}', model='{}' from '{}'", st.selectedProvider,
                         st.selectedModel, text);
    }
    return;
  }
  // The catalogue lookup runs only for a bare name. If it finds no provider, selectedProvider
  // keeps its prior value.
  if (auto provider = store::FindProviderForModel(*s.Store, text); provider && !provider->empty()) {
    st.selectedProvider = *provider;
    InfoLogger.Printf("[EXPLICIT-MODEL] Found provider '{}' for model '{}' via provider_models lookup", *provider,
                      text);
  }
}

void resolveFullID(chatPipelineState& st) {
  // fullID is logged only when a provider prefix was actually added.
  st.fullID = qualifiedModelID(st.selectedProvider, st.selectedModel);
  if (st.fullID != st.selectedModel) InfoLogger.Printf("Resolved model to full ID: {}", st.fullID);
}

// The name to look up in the provider's list: the selected model whole, unless
// its first segment only repeats the provider ("google/gemini-x" under google).
std::string validationName(const std::string& provider, const std::string& model) {
  auto slash = model.find('/');
  // Only the first segment is compared, case-insensitively: "Google/gemini-x" under "google" gives
  // "gemini-x", while "meta/llama" under "groq" stays whole.
  if (slash != std::string::npos && platform::EqualFoldASCII(model.substr(0, slash), provider)) {
    return model.substr(slash + 1);
  }
  return model;
}

void useCandidate(chatPipelineState& st, const CandidateModel& cand) {
  st.selectedModel = cand.ModelID;
  st.selectedProvider = cand.Provider;
  st.selectedSource = cand.Source;
  // fullID is recomputed so it always agrees with the newly chosen provider and model.
  resolveFullID(st);
}

void rerouteToOpenRouter(chatPipelineState& st, const std::string& id) {
  // The id is OpenRouter's own, e.g. "anthropic/x", so fullID becomes "openrouter/anthropic/x",
  // with the original provider replaced.
  st.fullID = "openrouter/" + id;
  st.selectedProvider = "openrouter";
  st.selectedModel = id;
}

// Step 12. True when it answered (or moved on past validation by a reroute).
enum class Validation { kGoOn, kAnswered };

Validation validateSelection(Services& s, RequestContext& c, chatPipelineState& st) {
  std::string lowered = platform::LowerASCII(st.selectedProvider);
  // Selections with no provider, no model, or a local or ollama provider are not checked against
  // any list.
  if (st.selectedProvider.empty() || st.selectedModel.empty() || lowered == "local" || lowered == "ollama") {
    return Validation::kGoOn;
  }
  DebugLogger.Printf("[DEBUG-VALIDATION] Validating: provider={}, model={}", st.selectedProvider, st.selectedModel);
  std::string name = validationName(st.selectedProvider, st.selectedModel);
  store::ModelValidator* validator = s.Store ? &s.Store->Validator() : nullptr;

  // The cache is keyed per user, provider and validation name.
  if (s.isModelFailed(st.userID, st.selectedProvider, name)) {
    InfoLogger.Printf("[FAILED-MODEL] Model {}/{} is in 404 exclusion cache — treating as invalid", st.selectedProvider,
                      name);
    // Only automatic routing with an alternative walks the ranked list. The first candidate not in
    // the cache is used without further validation, and candidates are checked by their raw
    // ModelID.
    if (st.request.Model.empty() && st.ranked.size() > 1) {
      for (const CandidateModel& cand : st.ranked) {
        if (s.isModelFailed(st.userID, cand.Provider, cand.ModelID)) continue;
        useCandidate(st, cand);
        InfoLogger.Printf("[FAILED-MODEL] Skipped failed model, using next candidate: {}/{}", cand.Provider,
                          cand.ModelID);
        return Validation::kGoOn;
      }
      InfoLogger.Printf("[FAILED-MODEL] All ranked candidates are in exclusion cache");
    }
    // Without a validator, a model found in the cache is still sent as selected.
    if (validator == nullptr) return Validation::kGoOn;
    // Recovery order for a cached failure: an OpenRouter equivalent first, then a suggested name
    // that is itself not cached, else a 400 response.
    if (std::string r = validator->FindInOpenRouter(st.selectedProvider, name); !r.empty()) {
      InfoLogger.Printf("Failed model '{}/{}' available via OpenRouter: {}", st.selectedProvider, name, r);
      rerouteToOpenRouter(st, r);
      return Validation::kGoOn;
    }
    std::string suggestion = validator->SuggestValidModel(st.selectedProvider, name);
    if (!suggestion.empty() && !s.isModelFailed(st.userID, st.selectedProvider, suggestion)) {
      InfoLogger.Printf("Failed model '{}/{}', suggesting: {}", st.selectedProvider, name, suggestion);
      // fullID is built directly as provider/suggestion, bypassing qualifiedModelID.
      st.fullID = st.selectedProvider + "/" + suggestion;
      st.selectedModel = suggestion;
      return Validation::kGoOn;
    }
    c.JSON(400, {{"error", fmt::format("Model '{}' for provider '{}' is currently unavailable (returned 404). Try a "
                                       "different model.",
                                       name, st.selectedProvider)}});
    return Validation::kAnswered;
  }

  // Without a store there is no validator, and every selection goes on unchecked.
  if (validator == nullptr) return Validation::kGoOn;
  bool valid = validator->IsValidModel(st.selectedProvider, name);
  DebugLogger.Printf("[DEBUG-VALIDATION] IsValidModel result: {} for {}/{}", valid, st.selectedProvider, name);
  if (valid) return Validation::kGoOn;
  // A name the provider does not list is first redirected to OpenRouter when OpenRouter carries
  // it.
  if (std::string r = validator->FindInOpenRouter(st.selectedProvider, name); !r.empty()) {
    InfoLogger.Printf("Model '{}' not found in provider '{}', but available via OpenRouter: {}", name,
                      st.selectedProvider, r);
    rerouteToOpenRouter(st, r);
    InfoLogger.Printf("Redirected to OpenRouter: {}", st.fullID);
    return Validation::kGoOn;
  }
  std::string suggestion = validator->SuggestValidModel(st.selectedProvider, name);
  // Only when there is neither an OpenRouter match nor a suggestion does the request end with a
  // 400.
  if (suggestion.empty()) {
    logging::ErrorLogger.Printf("Invalid model name '{}' for provider '{}' and no valid alternative found", name,
                                st.selectedProvider);
    c.JSON(400, {{"error", fmt::format("Invalid model name '{}' for provider '{}'. Check /api/models/valid for valid "
                                       "models.",
                                       name, st.selectedProvider)}});
    return Validation::kAnswered;
  }
  InfoLogger.Printf("Invalid model name '{}' for provider '{}', suggesting: {}", name, st.selectedProvider, suggestion);
  // A suggestion is used silently: the request proceeds with a different model than the one named.
  st.fullID = st.selectedProvider + "/" + suggestion;
  InfoLogger.Printf("Auto-corrected to valid model: {}", st.fullID);
  st.selectedModel = suggestion;
  return Validation::kGoOn;
}

// Step 10: a tool request keeps a model that can call tools. True when it answered.
bool toolCapableSelection(Services& s, RequestContext& c, chatPipelineState& st) {
  // Returning false means routing continues with the current selection.
  if (isModelToolCapable(s, st.selectedProvider, st.selectedModel)) return false;
  std::string_view named = platform::TrimSpace(st.request.Model);
  // A model the user named explicitly is never swapped, and gets a 400 instead. Only an empty or
  // "auto" name (trimmed, case-insensitive) lets ranking choose a substitute.
  if (!named.empty() && !platform::EqualFoldASCII(named, "auto")) {
    c.JSON(400, {{"error", fmt::format("model '{}' (provider '{}') is not tool-capable for this request",
                                       st.selectedModel, st.selectedProvider)}});
    return true;
  }
  // The first tool-capable candidate in rank order wins. fullID is set later by chatRouting, after
  // this returns.
  for (const CandidateModel& cand : st.ranked) {
    if (isModelToolCapable(s, cand.Provider, cand.ModelID)) {
      st.selectedModel = cand.ModelID;
      st.selectedProvider = cand.Provider;
      st.selectedSource = cand.Source;
      return false;
    }
  }
  // This is the outcome when the ranked list is empty, as after explicit selection or the router
  // fallback, or when none of its candidates can call tools.
  c.JSON(400, {{"error", "no tool-capable models available for this request. Add a provider key for a tool-capable "
                         "model (e.g. OpenAI/OpenRouter)."}});
  return true;
}

}  // namespace

bool chatRouting(Services& s, RequestContext& c, chatPipelineState& st) {
  // A tool episode's pin overrides ranking only under automatic routing. Either field being set
  // triggers it, and both are copied, so one of them may be empty.
  if (st.autoRoute && (!st.pinnedProvider.empty() || !st.pinnedModel.empty())) {
    st.selectedProvider = st.pinnedProvider;
    st.selectedModel = st.pinnedModel;
    InfoLogger.Printf("[TOOL-EPISODE] Applied locked provider/model override: {}/{}", st.selectedProvider,
                      st.selectedModel);
  } else if (st.autoRoute) {
    if (autoSelect(s, c, st)) return true;
  } else {
    explicitSelect(s, st);
  }
  // The tool check runs before resolveFullID because it may replace the selected provider and
  // model.
  if (st.needsTools && toolCapableSelection(s, c, st)) return true;
  DebugLogger.Printf("[DEBUG-ROUTER] Selected: model={}, provider={}, req.Model={}, req.Model empty={}",
                     st.selectedModel, st.selectedProvider, st.request.Model, st.request.Model.empty());
  resolveFullID(st);
  // Step 11: a selection that is one of the user's custom models.
  switch (customSecondChance(s, c, st, [&st](const CandidateModel& cand) { useCandidate(st, cand); })) {
    case customChance::kAnswered: return true;
    case customChance::kFellBack: return false;
    case customChance::kNone: break;
  }
  // Returns true only when validation has already written an error response.
  return validateSelection(s, c, st) == Validation::kAnswered;
}

}  // namespace chat
