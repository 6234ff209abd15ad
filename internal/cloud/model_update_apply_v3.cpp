/*
 * Applies one fetched v3 cloud payload to the catalogue, inside a backup of the models table. The
 * benchmark source is written first, row by row. Then the price source is written, with
 * provider-model stamps and the available-models refresh. A parse or upsert failure restores the
 * backup and returns the counts so far with the error; stamp, payload-backup and refresh failures
 * are only logged. After the backup is cleaned up, a data repair runs, and it only sets whether
 * anything was repaired.
 */
#include <map>
#include <set>

#include "cloud/models.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/available_models.h"
#include "store/catalogue_backup.h"
#include "store/catalogue_update.h"
#include "store/data_repair.h"
#include "store/update_calls.h"

namespace cloud {

namespace {

// Restores the held backup. RolledBack and BackupRestored are set only when that restore succeeds,
// and the error text tells which of the two cases happened.
modelUpdateV3Result rollbackModelUpdateV3(store::Store& s, const store::ModelsTableReplacement& held,
                                          const platform::Error& cause, modelUpdateV3Result result) {
  logging::ErrorLogger.Printf("[MODEL-UPDATE-V3] Update failed: {} - rolling back", cause);
  if (auto r = store::RollbackModelsTable(s, held); !r) {
    logging::ErrorLogger.Printf("[MODEL-UPDATE-V3] CRITICAL: Rollback failed: {}", r.error());
    result.Err = platform::Errorf("update failed: {}. Rollback also failed: {}", cause, r.error());
    return result;
  }
  result.Err = platform::Wrap(cause, "update failed and was rolled back");
  result.RolledBack = true;
  result.BackupRestored = true;
  return result;
}

store::BenchmarkRowUpdate benchmarkRow(const artificialAnalyticsModel& m, std::string aaID, std::string stamp) {
  store::BenchmarkRowUpdate row;
  row.AAID = std::move(aaID);
  row.Name = m.name;
  row.Slug = m.slug;
  row.CreatorName = m.creator_name;
  row.CreatorSlug = m.creator_slug;
  row.Evaluations = m.evaluations;
  row.PriceBlended = m.price_1m_blended_3_to_1;
  // The blended price weighs input three to one: input 2 and output 6 give (3*2+6)/4 = 3.
  if (row.PriceBlended == 0 && (m.price_1m_input_tokens > 0 || m.price_1m_output_tokens > 0)) {
    row.PriceBlended = (3 * m.price_1m_input_tokens + m.price_1m_output_tokens) / 4;
  }
  row.PriceInput = m.price_1m_input_tokens;
  row.PriceOutput = m.price_1m_output_tokens;
  row.OutputTokensPerSecond = m.median_output_tokens_per_second;
  row.TimeToFirstToken = m.median_time_to_first_token_seconds;
  row.TimeToFirstAnswerToken = m.median_time_to_first_answer_token;
  row.DataSource = "artificial_analytics_v3";
  row.EstimationConfidence = 1.0;
  row.CreatedAt = std::move(stamp);
  return row;
}

// A stored row strictly newer than the payload is kept; anything unparsable writes.
bool storedIsNewer(const std::optional<std::string>& stored, const std::string& stamp) {
  if (!stored || stored->empty()) return false;
  auto a = platform::ParseRFC3339(*stored);
  auto b = platform::ParseRFC3339(stamp);
  // If either stamp fails to parse, the result is false, so the payload overwrites; equal stamps
  // also write.
  return a && b && *a > *b;
}

store::PriceRowUpdate priceRow(const openRouterV3Model& m, std::string provider) {
  store::PriceRowUpdate row;
  row.Provider = std::move(provider);
  row.ModelID = m.id;
  row.CachedInputPer1M = parseCostPerMillion(m.input_cache_read_price);
  row.InputPer1M = parseCostPerMillion(m.prompt_price);
  row.OutputPer1M = parseCostPerMillion(m.completion_price);
  // Context falls back from the model's own length to the top provider's length, then to the top
  // provider's completion limit; each zero passes on to the next.
  row.MaxContextTokens = m.context_length > 0       ? m.context_length
                         : m.top_context_length > 0 ? m.top_context_length
                                                    : m.top_max_completion_tokens;
  row.SupportsVision = openRouterSupportsVision(m);
  return row;
}

}  // namespace

modelUpdateV3Result applyCloudModelsUpdateV3(store::Store& s, std::string_view userID,
                                             const CloudModelsV3Response* payload) {
  modelUpdateV3Result result;
  // A null payload fails before the backup is taken, so there is nothing to roll back.
  if (payload == nullptr) {
    result.Err = platform::Error("v3 cloud data is nil");
    return result;
  }

  {
    store::ModelsTableReplacement held;
    logging::InfoLogger.Printf("[MODEL-UPDATE-V3] Creating backup before v3 update for user {}", userID);
    if (auto r = store::BackupModelsTable(s, held); !r) {
      result.Err = platform::Wrap(r.error(), "failed to create backup");
      return result;
    }
    // A copy of the raw payload is saved alongside the update; failing to save it does not stop
    // the update.
    if (auto path = store::SaveModelUpdatePayloadBackup(s, userID, encodeCloudModelsV3(*payload)); path) {
      result.PayloadBackupPath = *path;
    } else {
      logging::ErrorLogger.Printf("[MODEL-UPDATE-V3] Failed to persist payload backup: {}", path.error());
    }
    const std::string now = platform::FormatRFC3339UTC(platform::Now());

    auto aa = parseArtificialAnalyticsModels(payload->artificial_analytics);
    if (!aa) return rollbackModelUpdateV3(s, held, aa.error(), result);
    result.AACount = static_cast<int64_t>(aa->size());
    // The payload's own time stamps every benchmark row, and stored stamps are compared against
    // it; without one, the current time is used.
    const std::string stamp = payload->generated_at.empty() ? now : payload->generated_at;
    for (const auto& m : *aa) {
      std::string aaID = buildAAID(m);
      // Entries lacking a creator slug or a model slug have no key; they are skipped without
      // counting as Skipped.
      if (aaID.empty()) continue;
      auto stored = store::GetBenchmarkRowCreatedAt(s, aaID);
      // A failed lookup of the stored stamp does not block the write.
      if (stored && storedIsNewer(*stored, stamp)) {
        ++result.Skipped;
        continue;
      }
      if (auto r = store::UpsertBenchmarkRow(s, benchmarkRow(m, aaID, stamp)); !r) {
        return rollbackModelUpdateV3(s, held, platform::Wrap(r.error(), fmt::format("failed to upsert artificial analysis model {}", aaID)), result);
      }
      ++result.Updated;
    }

    auto routers = parseOpenRouterModels(payload->openrouter);
    if (!routers) return rollbackModelUpdateV3(s, held, routers.error(), result);
    result.OpenRouterCount = static_cast<int64_t>(routers->size());
    std::map<std::string, std::set<std::string>> available;
    for (const auto& m : *routers) {
      // Blank ids are skipped before they can reach the available-models map.
      if (platform::TrimSpace(m.id).empty()) continue;
      std::string provider = providerFromOpenRouterID(m.id);
      available[provider].insert(m.id);
      if (auto r = store::UpsertPriceRow(s, priceRow(m, provider)); !r) {
        return rollbackModelUpdateV3(s, held, platform::Wrap(r.error(), fmt::format("failed to upsert openrouter model {}", m.id)), result);
      }
      ++result.ModelsCatalogUpdated;
      // A failed stamp is logged and the loop goes on; the price row written above stays.
      auto stamped = store::StampProviderModel(s, provider, m.id, provider, now);
      if (!stamped) {
        logging::ErrorLogger.Printf("[MODEL-UPDATE-V3] Failed to update provider model {}/{}: {} (non-fatal)", provider,
                                    m.id, stamped.error());
      } else if (*stamped > 0) {
        ++result.ProviderModelsUpdated;
      }
    }

    // Available models are grouped by provider, and the set collapses duplicate ids, so
    // AvailableCount counts distinct ids per provider.
    if (!available.empty()) {
      store::AvailableModels models;
      for (auto& [provider, ids] : available) {
        result.AvailableCount += static_cast<int64_t>(ids.size());
        models[provider].assign(ids.begin(), ids.end());
      }
      if (auto r = store::RefreshAvailableModels(s, models); !r) {
        logging::ErrorLogger.Printf("[MODEL-UPDATE-V3] Failed to refresh available_models: {}", r.error());
      } else {
        result.AvailableRefreshed = true;
      }
    }
    // Reached only when nothing above returned early; every failure exit goes through the rollback
    // instead.
    store::CleanupBackup(s, held);
  }

  // Runs after the backup scope has closed, and its failure is only logged. DataRepaired is true
  // when any repair count is above zero.
  if (auto repaired = store::RepairDataIntegrity(s); !repaired) {
    logging::ErrorLogger.Printf("[MODEL-UPDATE-V3] Post-update data repair failed: {}", repaired.error());
  } else {
    const auto& r = *repaired;
    result.DataRepaired = r.AADuplicatesRemoved + r.CostsNormalized + r.OpenRouterCostsFixed + r.RankScoresBackfilled +
                              r.ContextTokensBackfilled + r.SpeedDataBackfilled >
                          0;
  }
  return result;
}

}  // namespace cloud
