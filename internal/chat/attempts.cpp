// Attempts and dispatch: the ordered fallback list and the generate road, which
// calls the provider client attempt by attempt and marks models the provider
// reports missing.

#include <algorithm>

#include "chat/local.h"
#include "chat/pipeline.h"
#include "chat/server_full.h"
#include "chat/stream.h"
#include "chat/text.h"
#include "chat/tools.h"
#include "chat/services.h"
#include "eventloop/fiber.h"
#include "llm/client.h"
#include "logging/logging.h"
#include "platform/json.h"
#include "platform/text.h"

namespace chat {

using logging::InfoLogger;

bool reportsMissingModel(std::string_view text) {
  // Only the provider's own not-found answer counts: a rejected key ("API key
  // does not exist", 401) or a "404" anywhere in a text says nothing about the model.
  static constexpr std::string_view kNotFound = " error 404: ";
  auto at = text.find(kNotFound);
  if (at == std::string_view::npos) return false;
  auto doc = platform::ParseJSON(text.substr(at + kNotFound.size()), false);
  if (!doc.is_object()) return false;
  auto err = doc.find("error");
  if (err == doc.end() || !err->is_object()) return false;
  auto is = [&](const char* key, std::string_view want) {
    auto v = err->find(key);
    return v != err->end() && v->is_string() && v->get_ref<const std::string&>() == want;
  };
  // OpenAI and its kin, Anthropic, Google.
  return is("code", "model_not_found") || is("type", "not_found_error") || is("status", "NOT_FOUND");
}

int attemptDepth(const store::UserPrefs& prefs, bool haveStore) {
  int64_t depth = prefs.FallbackDepth;
  if (!haveStore && depth == 0) depth = 2;
  return static_cast<int>(std::clamp<int64_t>(depth, 0, 3));
}

namespace {

bool isLocalCandidate(const CandidateModel& cand) {
  std::string p = platform::LowerASCII(platform::TrimSpace(cand.Provider));
  return cand.IsLocal || p == "local" || p == "ollama";
}

}  // namespace

void answerGenerationFailed(RequestContext& c, const std::string& detail, const std::string& requestID) {
  c.JSON(500, {{"error", "generation failed"}, {"detail", detail}, {"request_id", requestID}});
}

std::vector<modelAttempt> buildModelAttempts(Services& s, std::string_view userID,
                                             const std::vector<CandidateModel>& ranked, const std::string& fullID,
                                             const std::string& selectedModel, const std::string& selectedProvider,
                                             bool needsTools, int depth) {
  std::vector<modelAttempt> others;
  std::optional<modelAttempt> localReserve;
  for (const CandidateModel& cand : ranked) {
    modelAttempt a{qualifiedModelID(cand.Provider, cand.ModelID), cand.Provider, cand.ModelID, cand.Source};
    if (!isLocalCandidate(cand)) {
      others.push_back(std::move(a));
    } else if (!localReserve) {
      localReserve = std::move(a);
    }
  }

  std::vector<modelAttempt> list;
  if (!fullID.empty()) {
    std::string source;
    for (const CandidateModel& cand : ranked) {
      if (cand.ModelID == selectedModel && platform::EqualFoldASCII(cand.Provider, selectedProvider)) {
        source = cand.Source;
        break;
      }
    }
    list.push_back({fullID, selectedProvider, selectedModel, source});
    for (auto& a : others) {
      if (a.llmID != fullID) list.push_back(std::move(a));
    }
  } else {
    list = std::move(others);
  }
  if (localReserve) list.push_back(std::move(*localReserve));
  if (list.empty()) list.push_back({fullID, selectedProvider, selectedModel, ""});

  std::vector<modelAttempt> kept;
  for (auto& a : list) {
    auto [p, m] = resolveProviderAndModel(a.llmID, {});
    if (s.isModelFailed(userID, p, m)) {
      logging::DebugLogger.Printf("[BUILD-ATTEMPTS] Skipping 404-cached model {}/{} from attempt list", p, m);
      continue;
    }
    if (needsTools && !isModelToolCapable(s, p, m)) {
      logging::DebugLogger.Printf("[BUILD-ATTEMPTS] Skipping non-tool-capable model {}/{} for tool request", p, m);
      continue;
    }
    kept.push_back(std::move(a));
  }
  size_t limit = static_cast<size_t>(std::max(depth, 1));
  if (needsTools && limit < 2 && kept.size() > 1) limit = 2;
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

platform::Result<llm::GenerateResponse> generateAttempt(Services& s, RequestContext& c, const chatPipelineState& st,
                                                       const modelAttempt& a) {
  const std::string& llmID = a.llmID;
  // The local reserve (and any other local or custom entry) is the provider client's
  // to refuse: it goes to its own server, as the local road would send it.
  if (auto [p, m] = resolveProviderAndModel(llmID, {}); servedByLocalForwarders(p)) {
    localCall r = callLocalModel(s, c.Context(), st.userID, p, m, a.source, st.prompt, st.request);
    if (!r.text) return std::unexpected(std::move(r.text.error()));
    return llm::GenerateResponse{std::move(*r.text), {}};
  }
  if (!s.llm) return platform::Fail("provider client not available");
  std::optional<llm::ThinkingConfig> thinking;
  if (st.request.Thinking) thinking = llm::ThinkingConfig{st.request.Thinking->Type, st.request.Thinking->BudgetTokens};
  auto r = s.llm->Generate(c.Context(), llmID, st.userID, st.prompt, st.request.MaxTokens, st.request.Temperature,
                           thinking ? &*thinking : nullptr, st.request.EnableThinking);
  endIfServerFull(r);
  return r;
}

void chatDispatch(Services& s, RequestContext& c, chatPipelineState& st) {
  int depth = attemptDepth(st.prefs, s.Store != nullptr);
  st.attempts = buildModelAttempts(s, st.userID, st.ranked, st.fullID, st.selectedModel, st.selectedProvider,
                                   st.needsTools, depth);
  if (st.needsTools && st.attempts.empty()) {
    c.JSON(400, {{"error", "no tool-capable models available for this request"}});
    return;
  }

  router::ModelMeta meta;
  if (s.rt && st.fullID == st.request.Model) {
    if (auto found = modelMetaForID(s, st.fullID)) meta = *found;
  }
  auto [dispatchProvider, dispatchModel] = resolveProviderAndModel(st.fullID, meta);
  std::string lowered = platform::LowerASCII(dispatchProvider);
  auto started = std::chrono::steady_clock::now();

  // Tool episodes and local runtimes wait on locks, the store and local
  // servers the loop cannot watch: both run off the event loop.
  if (st.needsTools) {
    eventloop::OffLoop([&] { toolRoad(s, c, st); });
    return;
  }
  if (lowered == "ollama" || lowered == "local" || (meta.Local && dispatchProvider.empty())) {
    eventloop::OffLoop([&] { localRoad(s, c, st, dispatchProvider, dispatchModel, started); });
    return;
  }
  if (st.request.Stream) {
    handleStreamingCompletionWithFallback(s, c, st);
    return;
  }

  std::optional<std::string> lastError;
  const size_t n = st.attempts.size();
  for (size_t i = 0; i < n; ++i) {
    const modelAttempt& a = st.attempts[i];
    auto [p, m] = resolveProviderAndModel(a.llmID, meta);
    if (s.isModelFailed(st.userID, p, m)) {
      InfoLogger.Printf("Skipping failed model {}/{} (attempt {}/{}) — in 404 exclusion cache", p, m, i + 1, n);
      continue;
    }
    // A client that hung up gets no further attempts: nobody would read them.
    if (c.Context().Done()) break;
    InfoLogger.Printf("Calling Generate (attempt {}/{}) with llmID={}, provider={}, targetModel={}", i + 1, n, a.llmID,
                      p, m);
    generateOutcome out{a.llmID, p, m, {}, {}, std::chrono::steady_clock::now(), platform::Now()};
    auto resp = generateAttempt(s, c, st, a);
    if (resp) {
      if (c.Context().Done()) return;  // answered after the client left: nothing to record or send
      out.text = std::move(resp->Text);
      out.reasoning = std::move(resp->ReasoningContent);
      finishGenerateRoad(s, c, st, std::move(out));
      return;
    }
    logging::ErrorLogger.Printf("llm generate error for llmID={}: {}", a.llmID, resp.error().message());
    if (reportsMissingModel(resp.error().message())) s.markModelFailed(st.userID, p, m);
    lastError = resp.error().message();
  }
  answerGenerationFailed(c, lastError.value_or("empty response"), st.requestID);
}

}  // namespace chat
