#pragma once
// The read-only catalogue queries: the providers and rows of the price
// catalogue, one popular model chosen from the public leaderboard file, and
// the model ids each provider is known to serve, with a check of one pair.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "store/catalogue_lookup.h"

namespace api {

class Server;

void handleListModelProviders(Server& s, RequestContext& c);
void handleListModels(Server& s, RequestContext& c);
void handleGetPopularModel(Server& s, RequestContext& c);
void handleListValidModels(Server& s, RequestContext& c);
void handleValidateModel(Server& s, RequestContext& c);

// The leaderboard's models: the first of the files that reads and parses,
// nothing when none does.
std::optional<nlohmann::json> readLeaderboard(const std::vector<std::string>& paths);
// The popular model of a leaderboard (nothing: the fallback) over the price
// catalogue, in the reply's form.
nlohmann::ordered_json popularModel(const std::optional<nlohmann::json>& leaderboard,
                                    const std::vector<store::Model>& catalogue);
// The catalogue ids a leaderboard name may stand for, in the order they are tried.
std::vector<std::string> leaderboardCandidateIDs(std::string_view name);

}  // namespace api
