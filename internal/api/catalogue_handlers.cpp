// The catalogue inspection and repair routes; they only call the store and
// the selection engine and shape the replies.

#include "api/catalogue_handlers.h"

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "logging/logging.h"
#include "selection/normalized.h"
#include "selection/selector.h"
#include "store/catalogue_backup.h"
#include "store/catalogue_lookup.h"
#include "store/catalogue_seed.h"
#include "store/data_repair.h"

namespace api {

namespace {

using json = nlohmann::json;
using logging::ErrorLogger;
using logging::InfoLogger;

// Writes the 500 itself when there is no store; a false return means the reply is already sent.
bool requireStore(Server& s, RequestContext& c) {
  if (s.Store) return true;
  c.JSON(500, {{"error", "store not initialized"}});
  return false;
}

// Sums the six repair counters; the sum is only tested for being above zero.
int64_t repairedRows(const store::DataRepairResult& r) {
  return r.AADuplicatesRemoved + r.CostsNormalized + r.OpenRouterCostsFixed + r.RankScoresBackfilled +
         r.ContextTokensBackfilled + r.SpeedDataBackfilled;
}

}  // namespace

void handleListArtificialAnalysisModels(Server& s, RequestContext& c) {
  if (!requireStore(s, c)) return;
  auto rows = store::GetArtificialAnalysisModels(*s.Store);
  if (!rows) {
    ErrorLogger.Printf("Failed to get artificial analysis models: {}", rows.error().message());
    c.JSON(500, {{"error", "failed to get models"}});
    return;
  }
  // An empty table gives "total": 0 and "models": null, not an empty array.
  c.JSON(200, {{"total", rows->size()}, {"models", rows->empty() ? json(nullptr) : json(*rows)}});
}

void handleGetArtificialAnalysisModel(Server& s, RequestContext& c) {
  if (!requireStore(s, c)) return;
  std::string slug = c.Param("slug");
  // Any lookup failure, including a store error, answers 404 with the requested slug appended.
  auto row = store::GetArtificialAnalysisModelBySlug(*s.Store, slug);
  if (!row) {
    c.JSON(404, {{"error", "model not found: " + slug}});
    return;
  }
  c.JSON(200, *row);
}

void handleReseedArtificialAnalysisModels(Server& s, RequestContext& c) {
  if (!requireStore(s, c)) return;
  store::Store& db = *s.Store;
  int64_t before = 0, after = 0;
  {
    // The cloud catalogue update holds this for its backup and rollback; a
    // reseed in between would be undone by that update's rollback.
    store::ModelsTableReplacement held;
    // A failed count reads as 0, so count_before and count_after can show 0 without an error.
    before = store::GetArtificialAnalysisModelCount(db).value_or(0);
    // On failure the early return still destroys the held guard.
    if (auto r = store::seedArtificialAnalysisModelsInternal(db, kArtificialAnalysisSeedFile, true); !r) {
      ErrorLogger.Printf("Failed to reseed AA models: {}", r.error().message());
      c.JSON(500, {{"error", "reseed failed: " + r.error().message()}});
      return;
    }
    after = store::GetArtificialAnalysisModelCount(db).value_or(0);
  }
  // The scope above has closed, so the repair runs without the guard. A repair failure is only
  // logged, and the reply is still 200 with data_repaired false.
  bool repaired = false;
  if (auto r = store::RepairDataIntegrity(db); !r) {
    ErrorLogger.Printf("Post-reseed data repair failed: {}", r.error().message());
  } else if (repairedRows(*r) > 0) {
    repaired = true;
    InfoLogger.Printf("Post-reseed repair: deduped={} costs={}", r->AADuplicatesRemoved, r->CostsNormalized);
  }
  InfoLogger.Printf("AA models reseeded: {} -> {}", before, after);
  c.JSON(200, {{"success", true},
               {"count_before", before},
               {"count_after", after},
               {"data_repaired", repaired},
               {"source", kArtificialAnalysisSeedFile}});
}

platform::Result<selection::UnifiedNormalizedPool> buildUnifiedPoolForUser(Server& s, const platform::Context& ctx,
                                                                           const std::string& userID) {
  // The pool is built from both the store and the server's keys, which is why the preview route
  // requires both.
  return selection::UnifiedNormalizedPoolBuilder(s.Store, s.keys).BuildForUser(ctx, userID);
}

void handleUnifiedPoolPreview(Server& s, RequestContext& c) {
  if (!s.Store || !s.keys) {
    c.JSON(500, {{"error", "store not initialized"}});
    return;
  }
  // The route requires user_id but does not compare it with any caller itself.
  std::string user = c.Query("user_id").value_or("");
  if (user.empty()) {
    c.JSON(400, {{"error", "user_id query parameter is required"}});
    return;
  }
  auto pool = buildUnifiedPoolForUser(s, c.Context(), user);
  if (!pool) {
    ErrorLogger.Printf("unified pool preview failed for user {}: {}", user, pool.error().message());
    c.JSON(500, {{"error", "failed to build pool: " + pool.error().message()}});
    return;
  }
  c.JSON(200, {{"count", pool->Candidates.size()}, {"pool", pool->Candidates}, {"diagnostics", pool->Diagnostics}});
}

void handleDataRepair(Server& s, RequestContext& c) {
  if (!requireStore(s, c)) return;
  auto result = store::RepairDataIntegrity(*s.Store);
  if (!result) {
    ErrorLogger.Printf("Data repair failed: {}", result.error().message());
    c.JSON(500, {{"error", "repair failed: " + result.error().message()}});
    return;
  }
  // The whole repair result is returned through its JSON conversion, including counters that are
  // zero.
  c.JSON(200, {{"success", true}, {"result", *result}});
}

}  // namespace api
