#pragma once
// The operator's view into the model catalogue: the benchmark entries, their
// reseed from the shipped file, the normalised pool the selection engine would
// build for a user, and the catalogue's data repair on demand.

#include <string>

#include "api/http.h"
#include "platform/context.h"
#include "platform/error.h"
#include "selection/unified_pool.h"

namespace api {

class Server;

// GET /api/models/artificial-analysis
void handleListArtificialAnalysisModels(Server& s, RequestContext& c);
// GET /api/models/artificial-analysis/:slug
void handleGetArtificialAnalysisModel(Server& s, RequestContext& c);
// POST /api/models/artificial-analysis/reseed
void handleReseedArtificialAnalysisModels(Server& s, RequestContext& c);
// GET /api/models/unified-pool/preview?user_id=
void handleUnifiedPoolPreview(Server& s, RequestContext& c);
// POST /api/models/repair
void handleDataRepair(Server& s, RequestContext& c);

// The seed file the reseed reads, relative to the working directory.
inline constexpr const char* kArtificialAnalysisSeedFile = "data/artificialanalysis_models_original.json";

// The user's candidate pool in normalised form with its catalogue gaps.
platform::Result<selection::UnifiedNormalizedPool> buildUnifiedPoolForUser(Server& s, const platform::Context& ctx,
                                                                           const std::string& userID);

}  // namespace api
