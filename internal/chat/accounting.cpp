// Accounting and reply of a generate answer: token and cost estimates, the
// interaction records and statistics, the closing model-selection line and the
// completion reply.

#include "chat/pipeline.h"
#include "chat/records.h"
#include "chat/text.h"
#include "chat/services.h"
#include "eventloop/loop_step.h"
#include "logging/logging.h"
#include "store/catalogue_lookup.h"
#include "store/interactions.h"

namespace chat {

double generateCostCents(std::optional<double> priced, std::string_view provider, std::string_view model,
                         int64_t totalTokens) {
  if (priced && *priced > 0) return *priced;
  if (!isFreeOrLocalModel(provider, model)) return estimateCostCents(totalTokens);
  return priced.value_or(0);
}

namespace {

void finishHere(Services& s, RequestContext& c, const chatPipelineState& st, generateOutcome& out) {
  int64_t latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - out.started).count();
  int64_t C = estimateTokensFromText(out.text);
  int64_t P = estimateTokensFromText(st.prompt);
  int64_t R = st.request.ReasoningEffort.empty() ? 0 : estimateReasoningTokens(st.request.ReasoningEffort, C);
  int64_t total = C + P + R;

  std::optional<double> priced;
  if (s.Store) {
    if (auto pricing = store::GetModelPricing(*s.Store, out.provider, out.model)) {
      priced = pricing->CalculateCostCents(P, C + R);
    }
  }
  double cost = generateCostCents(priced, out.provider, out.model, total);

  if (s.Store) {
    recordAnsweredRequest(s, st, {out.llmID, out.provider, out.text, P, C, total, latency, cost, true, out.startedAt},
                          "Failed to log user interaction");
  }

  logging::ModelSelectionLogger.Printf("END request_id={} final_model={} provider={} tokens={} cost_cents={:.2f} "
                                       "latency_ms={}",
                                       st.requestID, out.llmID, out.provider, total, cost, latency);
  // A long answer is held at most twice on its way to the reply: as text and
  // as JSON, then as JSON and its serialized form.
  nlohmann::ordered_json doc;
  {
    ChatCompletionResponse reply = PlainCompletion(st.requestID, out.llmID, std::move(out.text), P, C, total);
    reply.Choices.front().Message.ReasoningContent = std::move(out.reasoning);
    if (R > 0) reply.Usage.CompletionTokensDetails = CompletionTokenDetails{R};
    doc = ToJSON(reply);
  }
  c.OrderedJSON(200, doc);
}

}  // namespace

void finishGenerateRoad(Services& s, RequestContext& c, const chatPipelineState& st, generateOutcome out) {
  // Counting, recording and serializing a long answer or prompt takes longer
  // than one step on the loop may: that finish runs on the blocking pool.
  eventloop::OffLoopIfLarge(out.text.size() + st.prompt.size(), [&] { finishHere(s, c, st, out); });
}

}  // namespace chat
