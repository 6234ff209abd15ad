#pragma once
// Privacy routing of chat for users whose priority is "privacy": the judge or
// the knowledge-base detector decides, and a private prompt is answered by the
// user's local Ollama model or one of the user's custom endpoints. A check
// that could not complete counts as private, so that a broken check never
// sends the prompt to a cloud model.

#include <string>
#include <vector>

#include "chat/pipeline.h"
#include "chat/http.h"
#include "privacy/privacy.h"
#include "store/custom_models.h"

namespace chat {

struct Services;

// The privacy step of the intake. True when it answered the request; false
// leaves it to ordinary routing with the priority "balanced".
bool chatPrivacyRoute(Services& s, RequestContext& c, chatPipelineState& st);

// Answers with the best local candidate ranked "local_first", else with the
// first of the user's custom models (in latency order) that answers. False,
// with nothing written, when none could answer.
bool handlePrivacyLocalPreferredChat(Services& s, RequestContext& c, const chatPipelineState& st);

// The order the custom models are tried in: measured latencies first, fastest
// first, then the unmeasured ones by model id.
void sortByValidatedLatency(std::vector<store::UserCustomModel>& models);

// The detector's settings for the chat and generation endpoints; tests point
// its embedding host at a local fake.
privacy::DetectorOptions PrivacyDetectorOptions();
void SetPrivacyDetectorOptionsForTesting(privacy::DetectorOptions options);

// The 502 of a privacy route that could not answer a prompt it must keep local.
void answerPrivacyFailure(RequestContext& c, int status);
void answerPrivacyUnavailable(RequestContext& c, std::string_view reason);

}  // namespace chat
