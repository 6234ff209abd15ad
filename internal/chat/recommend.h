#pragma once
// POST /api/recommend and POST /v1/models/recommend: which models the router
// would choose for a prompt, ranked, priced and explained, without the prompt
// going to any model. The dispatcher gives the privacy-forced answer the first
// chance, then runs the candidate pipeline, or the legacy pipeline over the
// price database when the service has no pool to build.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/text.h"
#include "chat/http.h"
#include "platform/error.h"
#include "selection/ranking.h"
#include "store/custom_models.h"
#include "store/prefs.h"

namespace chat {

struct Services;

struct recommendRequest {
  std::string Prompt;
  std::string Input;
  std::string Arena;
  std::string Category;
  std::string Mode;
  std::string Preference;
  std::optional<double> Complexity;  // absent: detected
  int64_t TopN = 0;
  int64_t TopK = 0;
  bool Explain = false;
  int64_t TokenEstimate = 0;  // 0: estimated from the prompt
  double BehaviorShare = 0;   // 0: 0.75
};

struct recommendItem {
  std::string Provider;
  std::string Model;
  double Score = 0;
  double EstimatedCostCents = 0;          // left out when 0
  std::map<std::string, double> Details;  // left out when empty
  std::optional<selection::SelectionCandidateDiagnostic> Diagnostics;
};
nlohmann::ordered_json ToJSON(const recommendItem& item);

struct recommendResponse {
  std::vector<recommendItem> Models;
  nlohmann::json Meta = nlohmann::json::object();  // left out when empty
};
nlohmann::ordered_json ToJSON(const recommendResponse& r);

// The body: empty, one JSON string, plain text or a request object; "input"
// stands in for an empty prompt and "top_k" for a "top_n" below 1. The
// failure's text is the 400 reply's.
platform::Result<recommendRequest> parseRecommendRequest(std::string_view body);

// Canonical names, or the empty text for a name that is not accepted.
std::string normalizeRecommendCategory(std::string_view name);
std::string normalizeRecommendPreference(std::string_view name);
// Upper case, with the levels LOW and HIGH shown as EASY and HARD.
std::string normalizeV3LabelForOutput(std::string_view label);

// The reply's meta "category": with the tiered classifier and no requested
// category, its label (or its bare BASIC or SIMPLE category) in place of the
// final category.
std::string shownRecommendCategory(const PromptClass& cls, std::string_view requested,
                                   const std::string& finalCategory);

// The legacy score: the router's base score blended with the scaled composite
// when the router knows the model, else the composite alone; never NaN or infinite.
struct legacyScore {
  double score = 0;
  double base = 0;
  double scaled = 0;
};
legacyScore blendLegacyScore(double composite, double mlFactor, std::optional<double> base, double scale);

// Lower case with everything but a-z and 0-9 removed ("Z.AI" -> "zai").
std::string compactProviderName(std::string_view name);
// The request's tokens at the input price plus 100 output tokens, in cents.
double estimateCustomModelCostCents(int64_t tokens, const store::UserCustomModel& m);

void handleRecommend(Services& s, RequestContext& c);

// ---- the branches of the dispatcher; each writes its reply
void handleRecommendNewPipeline(Services& s, RequestContext& c, const std::string& userID, const recommendRequest& req,
                                const store::UserPrefs& prefs);
// True when it answered; otherwise prefs.Priority reads "balanced" when it asked for privacy.
bool handleRecommendPrivacy(Services& s, RequestContext& c, const std::string& userID, const recommendRequest& req,
                            store::UserPrefs& prefs);
platform::Result<recommendResponse> buildPrivacyRecommendResponse(Services& s, const std::string& userID,
                                                                  const std::string& category,
                                                                  const std::string& method,
                                                                  const std::string& reason, double complexity,
                                                                  const recommendRequest& req,
                                                                  const store::UserPrefs& prefs);
void handleRecommendLegacy(Services& s, RequestContext& c, const std::string& userID, const recommendRequest& req,
                           const store::UserPrefs& prefs);

}  // namespace chat
