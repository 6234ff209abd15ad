#pragma once
// The interaction record every road of the chat pipeline writes for an answer,
// and the writing of the three records of an answered request.

#include <cstdint>
#include <string>
#include <string_view>

#include "chat/pipeline.h"
#include "store/interactions.h"

namespace chat {

struct Services;

// One answer as the records describe it.
struct answerFacts {
  std::string modelID;
  std::string provider;
  std::string_view output;
  int64_t promptTokens = 0;
  int64_t outputTokens = 0;
  int64_t totalTokens = 0;  // the usage row's and the totals' count
  int64_t latencyMs = 0;
  double costCents = 0;
  bool success = true;
  platform::SysTime timestamp{};
};

// The user interaction of an answer: the request's prompt, classification and
// ids, time to first token = the whole latency, tokens per second when both
// figures are above 0.
store::UserInteraction answeredInteraction(const chatPipelineState& st, const answerFacts& a);

// Queues the usage row, the user interaction and the user's totals (written
// with the answers around them, before any later read of the store); each
// failed write gets its error line ("failed to log interaction",
// `interactionLine`, "failed to update stats") once written.
// `errorMessage` goes into the user interaction (an answer whose stream was
// cut short, say).
void recordAnsweredRequest(Services& s, const chatPipelineState& st, const answerFacts& a,
                           std::string_view interactionLine, std::string_view errorMessage = {});

// The usage row and the user interaction of a tool answer; the user's totals
// are left alone and failed writes are dropped without a line.
void recordToolAnswer(Services& s, const chatPipelineState& st, const answerFacts& a);

}  // namespace chat
