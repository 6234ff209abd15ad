// The tool road of the dispatch: tool-aware provider calls attempt by attempt,
// then the accounting of the accepted answer, the episode pin and the reply.

#include "chat/pipeline.h"
#include "chat/records.h"
#include "chat/stream.h"
#include "chat/text.h"
#include "chat/tools.h"
#include "chat/services.h"
#include "chat/tool_calls.h"
#include "logging/logging.h"
#include "store/catalogue_lookup.h"

namespace chat {

namespace {

// The outcome holds a reference to the attempt, so it must not outlive st.attempts.
struct toolOutcome {
  const modelAttempt& attempt;
  std::string provider;
  std::string model;
  toolAwareProviderResponse response;
  std::chrono::steady_clock::time_point started;
  platform::SysTime startedAt;
};

// Accounts for, pins and sends one accepted tool-aware answer. Latency is measured from the
// attempt's steady-clock start.
void finishToolRoad(Services& s, RequestContext& c, const chatPipelineState& st, const toolOutcome& out) {
  const std::string& llmID = out.attempt.llmID;
  const ChatMessage& message = out.response.Message;
  int64_t latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - out.started).count();
  // A zero token count from the provider is replaced by an estimate: prompt tokens from st.prompt
  // and completion tokens from the message text. Tool calls are not counted in that estimate.
  int64_t P = out.response.PromptTokens > 0 ? out.response.PromptTokens : estimateTokensFromText(st.prompt);
  int64_t C = out.response.CompletionTokens > 0 ? out.response.CompletionTokens
                                                : estimateTokensFromText(message.Content);
  int64_t total = P + C;

  // The answer is recorded only when a store exists and the request is not streamed.
  if (s.Store && !st.request.Stream) {
    // Priced as a generate answer is: tool answers are paid for like any other.
    std::optional<double> priced;
    if (auto pricing = store::GetModelPricing(*s.Store, out.provider, out.model)) {
      priced = pricing->CalculateCostCents(P, C);
    }
    double cost = generateCostCents(priced, out.provider, out.model, total);
    recordToolAnswer(s, st, {llmID, out.provider, message.Content, P, C, total, latency, cost, true, out.startedAt});
  }
  // An answer that carries calls pins the episode to this provider and model, so the follow-up
  // with the tool results reaches the same model. A plain answer ends the episode by clearing the
  // pin.
  if (!message.ToolCalls.empty()) {
    s.setToolEpisodeLock(st.userID, st.sessionID, out.provider, out.model, llmID);
  } else {
    s.clearToolEpisodeLock(st.userID, st.sessionID);
  }
  logging::ModelSelectionLogger.Printf("END request_id={} final_model={} provider={} tokens={} latency_ms={}",
                                       st.requestID, llmID, out.provider, total, latency);
  // A streamed request is answered by streamToolAwareResponse and gets no JSON body here.
  if (st.request.Stream) {
    streamToolAwareResponse(s, c, st, llmID, out.response.FinishReason, latency, message);
    return;
  }
  ChatCompletionResponse reply;
  reply.ID = st.requestID;
  reply.Created =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  reply.Model = llmID;
  reply.Choices.push_back({0, message, out.response.FinishReason});
  // Usage carries no completion-token details.
  reply.Usage = {P, C, total, std::nullopt};
  c.OrderedJSON(200, ToJSON(reply));
}

}  // namespace

// Tries st.attempts in order and stops at the first answer whose tool calls pass the argument
// check. Example: with three attempts, where the first is not tool-capable and the second errors,
// the third is logged as "attempt 3/3". If every attempt is skipped or fails,
// answerGenerationFailed receives the last error, which is empty when no call was made.
void toolRoad(Services& s, RequestContext& c, const chatPipelineState& st) {
  std::string lastError;
  const size_t n = st.attempts.size();
  for (size_t i = 0; i < n; ++i) {
    const modelAttempt& a = st.attempts[i];
    auto [p, m] = resolveProviderAndModel(a.llmID, {});
    // Models the capability check rejects are skipped without a call and leave lastError
    // unchanged.
    if (!isModelToolCapable(s, p, m)) continue;
    // A client that hung up gets no further attempts: nobody would read them.
    if (c.Context().Done()) break;
    logging::InfoLogger.Printf("Calling tool-aware completion (attempt {}/{}) with llmID={}", i + 1, n, a.llmID);
    auto started = std::chrono::steady_clock::now();
    platform::SysTime startedAt = platform::Now();
    auto resp = generateToolAwareChatCompletion(s, c.Context(), st.userID, p, m, st.request);
    if (!resp) {
      lastError = resp.error().message();
      logging::ErrorLogger.Printf("tool-aware generate error for llmID={}: {}", a.llmID, lastError);
      // Only errors that report a missing model mark the model as failed for this user. Other
      // errors just move on to the next attempt.
      if (reportsMissingModel(lastError)) s.markModelFailed(st.userID, p, m);
      continue;
    }
    // A model that emitted unusable arguments is treated like a failed call, and the next
    // candidate is tried.
    if (hasInvalidToolCallArguments(st.request.Tools, resp->Message)) {
      lastError = "invalid tool-call arguments emitted by model";
      logging::ErrorLogger.Printf(
          "tool-aware completion produced invalid tool-call args for llmID={}; retrying next candidate", a.llmID);
      continue;
    }
    if (c.Context().Done()) return;  // answered after the client left: nothing to record or send
    finishToolRoad(s, c, st, {a, p, m, std::move(*resp), started, startedAt});
    return;
  }
  answerGenerationFailed(c, lastError, st.requestID);
}

}  // namespace chat
