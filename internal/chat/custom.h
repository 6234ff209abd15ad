#pragma once
// Custom models in the chat pipeline: a request that names one of the user's
// custom endpoints is answered by that endpoint; streaming is refused there.

#include <functional>
#include <optional>

#include "chat/pipeline.h"
#include "chat/forwarders.h"
#include "chat/http.h"
#include "store/custom_models.h"

namespace chat {

struct Services;

// One call of a custom endpoint by its kind: an Ollama-compatible endpoint
// gets the prompt, any other the chat request.
forwardResult forwardToCustomModel(const platform::Context& ctx, const store::UserCustomModelWithKey& m,
                                   std::string_view prompt, const ChatCompletionRequest& req);

// Calls the endpoint and, on success, records the interaction and answers
// with the "Custom/<id>" completion (nothing returned). On failure it logs the
// failure with the body quoted without the endpoint's key, answers 502 when
// `answerFailure`, and returns the upstream status (0 when none).
std::optional<int> answerFromCustomEndpoint(Services& s, RequestContext& c, const chatPipelineState& st,
                                            const store::UserCustomModelWithKey& m, bool answerFailure);

// The intake's shortcut for a model text that addresses a custom model. True
// when it answered; false lets the request go on with the model text unchanged.
bool customModelShortcut(Services& s, RequestContext& c, const chatPipelineState& st);

enum class customChance {
  kNone,      // not a stored custom model: validation goes on
  kAnswered,  // the request has its answer
  kFellBack,  // an automatic request moved to the next ranked candidate: dispatch it unvalidated
};
// The custom endpoint's second chance after candidate routing. `useCandidate`
// switches the selection to a ranked candidate.
customChance customSecondChance(Services& s, RequestContext& c, chatPipelineState& st,
                                const std::function<void(const CandidateModel&)>& useCandidate);

}  // namespace chat
