#pragma once
// A user's interaction history: the list the console's history view reads,
// satisfaction ratings, and the cost estimates recomputed at today's prices.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/http.h"
#include "platform/error.h"
#include "store/catalogue_lookup.h"
#include "store/interactions.h"

namespace api {

class Server;

// GET /api/users/:id/interactions?limit=
void handleGetUserInteractions(Server& s, RequestContext& c);
// PUT /api/users/:id/interactions/:request_id/rating
void handleUpdateInteractionRating(Server& s, RequestContext& c);
// POST /api/users/:id/interactions/recalculate-costs?limit=
void handleRecalculateInteractionCosts(Server& s, RequestContext& c);

// The list's limit: absent or not an integer 50, 0 or less and above 5000 give 5000.
int64_t interactionListLimit(const std::optional<std::string>& raw);
// The recalculation's limit (blanks trimmed): absent, not an integer or 0 or less give 5000; no upper bound.
int64_t recalculationLimit(const std::optional<std::string>& raw);

// Provider (lower-cased) and model id a stored row is priced under.
std::pair<std::string, std::string> pricingTarget(std::string_view provider, std::string_view modelID);
// Cents of one row at the prices `lookup` finds (a failure means no price record).
using PriceLookup = std::function<platform::Result<store::ModelPricing>(const std::string&, const std::string&)>;
double recalculatedCostCents(const store::UserInteraction& row, const PriceLookup& lookup);

}  // namespace api
