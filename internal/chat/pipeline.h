#pragma once
// POST /api/chat/completions, /api/v1/chat/completions and /v1/chat/completions:
// one request passes intake, candidate routing, attempts and accounting, each a
// function over the request's working record; a stage that answers ends it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/types.h"
#include "chat/http.h"
#include "platform/timeutil.h"
#include "router/router.h"
#include "selection/candidate.h"
#include "store/prefs.h"

namespace llm {
struct GenerateResponse;
}

namespace chat {

struct Services;

using CandidateModel = selection::CandidateModel;

// The working record of one chat request.
struct chatPipelineState {
  ChatCompletionRequest request;
  std::string userID;
  std::string sessionID;
  std::string requestID;
  std::string prompt;
  std::string lastUserMessage;
  bool needsTools = false;
  std::string category;
  double complexity = 0;
  bool usedV3 = false;
  std::string v3Category;
  store::UserPrefs prefs;
  std::string mode;
  bool autoRoute = false;
  std::string pinnedProvider, pinnedModel;

  // routing
  store::UserPrefs workingPrefs;
  std::vector<CandidateModel> ranked;
  std::string selectedModel;
  std::string selectedProvider;
  std::string selectedSource;
  std::string fullID;

  // attempts
  std::vector<modelAttempt> attempts;
};

void handleChatCompletion(Services& s, RequestContext& c);

// ---- stages; each returns true when it answered the request
bool chatIntake(Services& s, RequestContext& c, chatPipelineState& st);
bool chatRouting(Services& s, RequestContext& c, chatPipelineState& st);
void chatDispatch(Services& s, RequestContext& c, chatPipelineState& st);

// ---- helpers shared by the stages
// Provider and model of an ID, the meta's own values first.
std::pair<std::string, std::string> resolveProviderAndModel(std::string_view id, const router::ModelMeta& meta);
std::optional<router::ModelMeta> modelMetaForID(const Services& s, const std::string& id);
// "provider/model" as the provider client takes it: the model unchanged when it
// already begins with its provider's name and "/", or when there is no provider.
std::string qualifiedModelID(std::string_view provider, std::string_view model);

// One call for an attempt under the request's context: the provider client with
// the request's limits and thinking options, or, for a local or custom model,
// its own server through the local forwarders.
platform::Result<llm::GenerateResponse> generateAttempt(Services& s, RequestContext& c, const chatPipelineState& st,
                                                       const modelAttempt& a);
// A provider's 404 whose error code says the model does not exist there
// ("model_not_found", "not_found_error", "NOT_FOUND"): such a model is excluded for an hour.
bool reportsMissingModel(std::string_view text);
// The request's answer-length cap under the user's limit (0 means no limit).
int64_t cappedMaxTokens(int64_t requested, int64_t userLimit);
// prefs.FallbackDepth, 2 without a store when unset, within 0..3.
int attemptDepth(const store::UserPrefs& prefs, bool haveStore);
// The ordered fallback list: the selection, the other remote candidates, then
// the first local candidate as reserve; models excluded for the user dropped, cut to depth.
std::vector<modelAttempt> buildModelAttempts(Services& s, std::string_view userID,
                                             const std::vector<CandidateModel>& ranked, const std::string& fullID,
                                             const std::string& selectedModel, const std::string& selectedProvider,
                                             bool needsTools, int depth);

// 500 {"error": "generation failed", "detail", "request_id"}: no attempt answered.
void answerGenerationFailed(RequestContext& c, const std::string& detail, const std::string& requestID);

// The tool road: tool-aware provider calls attempt by attempt; the first
// answer whose tool calls are usable is recorded, pins or releases the
// episode, and is answered or replayed.
void toolRoad(Services& s, RequestContext& c, const chatPipelineState& st);

// ---- accounting of a successful generate attempt
struct generateOutcome {
  std::string llmID;
  std::string provider;
  std::string model;
  std::string text;
  std::string reasoning;
  std::chrono::steady_clock::time_point started;
  platform::SysTime startedAt;
};
// Takes the outcome: its answer becomes the reply instead of being copied into it.
void finishGenerateRoad(Services& s, RequestContext& c, const chatPipelineState& st, generateOutcome out);

// Cost in cents of a generate answer: the catalogue price when it gives more
// than 0, else one cent per started thousand tokens unless free or local.
double generateCostCents(std::optional<double> priced, std::string_view provider, std::string_view model,
                         int64_t totalTokens);

}  // namespace chat
