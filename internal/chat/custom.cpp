// Custom models: the shortcut for a request that names one, the endpoint's
// answer with its record, and the second chance after candidate routing.

#include "chat/custom.h"

#include <chrono>

#include "chat/records.h"
#include "chat/text.h"
#include "chat/forwarders.h"
#include "chat/services.h"
#include "eventloop/fiber.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "store/custom_models.h"
#include "store/interactions.h"

namespace chat {

namespace {

void answerStreamingRefused(RequestContext& c) {
  c.JSON(400, {{"error", "streaming not supported for custom models"}});
}

// Looks the id up among this user's custom models only, so another user's id finds nothing. Any
// failed look-up becomes nullopt, not only a missing row.
std::optional<store::UserCustomModelWithKey> lookUp(Services& s, const chatPipelineState& st, const std::string& id) {
  auto found = store::GetUserCustomModelWithKey(*s.Store, st.userID, id);
  if (!found) return std::nullopt;
  return std::move(*found);
}

// The reply status is always 502. The upstream status travels only in the body, and it is 0 when
// no answer arrived.
void answerCustomFailure(RequestContext& c, int status) {
  c.JSON(502, {{"error", "custom model request failed"}, {"status", status}});
}

}  // namespace

forwardResult forwardToCustomModel(const platform::Context& ctx, const store::UserCustomModelWithKey& m,
                                   std::string_view prompt, const ChatCompletionRequest& req) {
  // Only the provider type picks the protocol, compared without regard to case: "Ollama" and
  // "ollama" both take the generate call. Any other value, empty included, takes the
  // chat-completion call.
  if (platform::LowerASCII(m.ProviderType) == "ollama") {
    return forwardToCustomOllamaGenerate(ctx, m.BaseURL, m.APIKey, m.ModelName, prompt);
  }
  return forwardToCustomOpenAIChatCompletion(ctx, m.BaseURL, m.APIKey, m.ModelName, req);
}

std::optional<int> answerFromCustomEndpoint(Services& s, RequestContext& c, const chatPipelineState& st,
                                            const store::UserCustomModelWithKey& m, bool answerFailure) {
  // Two clocks are used: the steady clock measures latency, and the system time stamps the stored
  // record.
  auto started = std::chrono::steady_clock::now();
  platform::SysTime startedAt = platform::Now();
  forwardResult r = forwardToCustomModel(c.Context(), m, st.prompt, st.request);
  if (!r.ok()) {
    logging::ErrorLogger.Printf("custom model error: model_id={} status={} err={} body={}", m.ModelID, r.status,
                                r.error, quotedUpstreamBody(r.body, m.APIKey));
    if (answerFailure) answerCustomFailure(c, r.status);
    return r.status;
  }

  int64_t latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // Both token counts are estimates from the texts, not figures reported by the endpoint.
  int64_t P = estimateTokensFromText(st.prompt);
  int64_t C = estimateTokensFromText(r.text);
  double cost = 0;
  // Cost stays 0 unless at least one per-million price is positive.
  if (m.InputCostPer1M > 0 || m.OutputCostPer1M > 0) {
    // Worked example: C=2000 at OutputCostPer1M 10 gives 2000/1e6*10*100 = 2, and P=1000 at
    // InputCostPer1M 5 gives 5*1000/1e6*100 = 0.5, so cost is 2.5.
    cost = static_cast<double>(C) / 1e6 * m.OutputCostPer1M * 100 + m.InputCostPer1M * static_cast<double>(P) / 1e6 * 100;
  }
  store::UserInteraction rec =
      answeredInteraction(st, {m.ModelID, "Custom", r.text, P, C, P + C, latency, cost, true, startedAt});
  // A failed insert is only logged: the client still gets the completion below.
  if (auto w = store::InsertUserInteraction(*s.Store, rec); !w) {
    logging::ErrorLogger.Printf("Failed to log custom model interaction: {}", w.error().message());
  }
  ChatCompletionResponse reply = PlainCompletion(st.requestID, "Custom/" + m.ModelID, r.text, P, C, P + C);
  // Tool calls turn the plain completion into a tool answer. An endpoint that gave no finish
  // reason gets "tool_calls".
  if (!r.toolCalls.empty()) {
    // In the chat-completion form the tool road answers with.
    reply.Choices.front().Message.ToolCalls = std::move(r.toolCalls);
    reply.Choices.front().FinishReason = r.finishReason.empty() ? "tool_calls" : r.finishReason;
  }
  c.OrderedJSON(200, ToJSON(reply));
  // nullopt tells the caller the call succeeded and the client has its answer.
  return std::nullopt;
}

bool customModelShortcut(Services& s, RequestContext& c, const chatPipelineState& st) {
  const std::string& model = st.request.Model;
  // An empty model, "auto" in any case with blanks trimmed, or a service without a store leaves
  // routing to the pipeline.
  if (model.empty() || platform::EqualFoldASCII(platform::TrimSpace(model), "auto") || !s.Store) return false;
  std::string id = normalizeCustomModelID(model);
  // Empty here means the model text is not in any custom form.
  if (id.empty()) return false;
  // Streaming is refused before the store is read, so even an id the user never stored gets this
  // 400.
  if (st.request.Stream) {
    answerStreamingRefused(c);
    return true;
  }
  // The user's custom models live in the store, and their endpoints answer at their own pace.
  return eventloop::OffLoop([&] {
    auto m = lookUp(s, st, id);
    // An id not stored for this user returns false, and the request goes on with its model text
    // unchanged.
    if (!m) return false;
    (void)answerFromCustomEndpoint(s, c, st, *m, true);
    return true;
  });
}

customChance customSecondChance(Services& s, RequestContext& c, chatPipelineState& st,
                                const std::function<void(const CandidateModel&)>& useCandidate) {
  if (!s.Store) return customChance::kNone;
  // The second chance reads the routed selection, not the client's model text.
  std::string id = normalizeCustomModelID(st.selectedModel);
  if (id.empty()) return customChance::kNone;
  if (st.request.Stream) {
    answerStreamingRefused(c);
    return customChance::kAnswered;
  }
  auto m = lookUp(s, st, id);
  if (!m) return customChance::kNone;
  std::string_view text = platform::TrimSpace(st.request.Model);
  // The request counts as automatic when the client named no model, or named "auto" or "velnora"
  // (trimmed, any case).
  bool automatic = st.request.Model.empty() || platform::EqualFoldASCII(text, "auto") ||
                   platform::EqualFoldASCII(text, "velnora");
  // A fallback needs an automatic request and at least one more ranked entry. An explicitly named
  // custom model never falls back.
  bool canFallBack = automatic && st.ranked.size() > 1;
  // When a fallback is possible the failure is left unanswered, so the next candidate can still
  // reply to the client.
  std::optional<int> failed = answerFromCustomEndpoint(s, c, st, *m, !canFallBack);
  // A success, or a failure the call above already answered with 502, ends here.
  if (!failed || !canFallBack) return customChance::kAnswered;
  for (const CandidateModel& cand : st.ranked) {
    // Skips the failed selection, matched by exact model id and by provider without regard to
    // case.
    if (cand.ModelID == st.selectedModel && platform::EqualFoldASCII(cand.Provider, st.selectedProvider)) continue;
    // The first other candidate in rank order takes over. There is a single fallback step, and its
    // own result is the dispatcher's concern.
    useCandidate(cand);
    logging::InfoLogger.Printf("[LOCAL-FIRST-FALLBACK] Custom model failed, falling back to next ranked model: {}/{}",
                               cand.Provider, cand.ModelID);
    return customChance::kFellBack;
  }
  // Every ranked entry is the failed model itself: nothing to hand over to.
  answerCustomFailure(c, *failed);
  return customChance::kAnswered;
}

}  // namespace chat
