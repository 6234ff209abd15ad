#include "chat/records.h"

#include "chat/services.h"
#include "logging/logging.h"

namespace chat {

store::UserInteraction answeredInteraction(const chatPipelineState& st, const answerFacts& a) {
  store::UserInteraction rec;
  rec.UserID = st.userID;
  rec.ModelID = a.modelID;
  rec.Provider = a.provider;
  // The prompt and answer texts are never stored: the record carries their
  // sizes only, not a copy of megabytes waiting in the write queue.
  rec.PromptLen = static_cast<int64_t>(st.prompt.size());
  rec.PromptCategory = st.category;
  rec.PromptComplexityScore = st.complexity;
  rec.EstimatedTokens = a.promptTokens;
  rec.ActualOutputTokens = a.outputTokens;
  rec.TimeToFirstTokenMs = a.latencyMs;
  rec.OutputTokensPerSecond = a.latencyMs > 0 && a.outputTokens > 0
                                  ? static_cast<double>(a.outputTokens) / (static_cast<double>(a.latencyMs) / 1000.0)
                                  : 0;
  rec.Timestamp = a.timestamp;
  rec.LatencyMs = a.latencyMs;
  rec.EstimatedCostCents = a.costCents;
  rec.SuccessFlag = a.success;
  rec.SessionID = st.sessionID;
  rec.RequestID = st.requestID;
  rec.CreatedAt = platform::Now();
  return rec;
}

void recordAnsweredRequest(Services& s, const chatPipelineState& st, const answerFacts& a,
                           std::string_view interactionLine, std::string_view errorMessage) {
  store::UserInteraction rec = answeredInteraction(st, a);
  rec.ErrorMessage = errorMessage;
  // One statement per record: a failed write neither undoes the others nor
  // loses its own error line. The lines come once the records are written.
  store::RecordAnsweredRequest(
      *s.Store, {st.userID, a.modelID, rec.PromptLen, a.totalTokens, a.costCents, a.latencyMs, platform::Now(), rec},
      [line = std::string(interactionLine)](const store::AnsweredRequestWrites& w) {
        if (!w.Interaction) logging::ErrorLogger.Printf("failed to log interaction: {}", w.Interaction.error().message());
        if (!w.UserInteraction) logging::ErrorLogger.Printf("{}: {}", line, w.UserInteraction.error().message());
        if (!w.Stats) logging::ErrorLogger.Printf("failed to update stats: {}", w.Stats.error().message());
      });
}

void recordToolAnswer(Services& s, const chatPipelineState& st, const answerFacts& a) {
  store::UserInteraction rec = answeredInteraction(st, a);
  store::RecordAnsweredRequest(*s.Store, {st.userID, a.modelID, rec.PromptLen, a.totalTokens, a.costCents,
                                          a.latencyMs, platform::Now(), rec, false});
}

}  // namespace chat
