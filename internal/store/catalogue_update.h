#pragma once
// The row writes of a cloud catalogue update: one benchmark row per Artificial
// Analysis entry, one price row per OpenRouter model and the stamp on a
// provider model-list row. Each is one statement outside any transaction; the
// caller holds the catalogue backup (catalogue_backup.h) to undo a partial update.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/store.h"

namespace store {

struct BenchmarkRowUpdate {
  std::string AAID;
  std::string Name;
  std::string Slug;
  std::string CreatorName;
  std::string CreatorSlug;
  // In the order of kEvaluationColumns (catalogue_columns.h).
  std::array<double, 15> Evaluations{};
  double PriceBlended = 0;
  double PriceInput = 0;
  double PriceOutput = 0;
  double OutputTokensPerSecond = 0;
  double TimeToFirstToken = 0;
  double TimeToFirstAnswerToken = 0;
  std::string DataSource;
  double EstimationConfidence = 0;
  std::string CreatedAt;
};

struct PriceRowUpdate {
  std::string Provider;
  std::string ModelID;
  double CachedInputPer1M = 0;
  double InputPer1M = 0;
  double OutputPer1M = 0;
  int64_t MaxContextTokens = 0;
  bool SupportsVision = false;
};

// created_at of the benchmark row with this aa_id; nothing when there is no row.
Result<std::optional<std::string>> GetBenchmarkRowCreatedAt(Store& s, std::string_view aaID);
// Inserts the row, or replaces every written column of the row with the same aa_id.
Result<void> UpsertBenchmarkRow(Store& s, const BenchmarkRowUpdate& row);
// Inserts the price row, or replaces its prices, context size and vision flag;
// a stored rank score and speeds stay (the update brings none).
Result<void> UpsertPriceRow(Store& s, const PriceRowUpdate& row);
// Sets owned_by (unless `ownedBy` is empty) and scraped_at on the provider's
// model-list rows for this id; the number of rows changed.
Result<int64_t> StampProviderModel(Store& s, std::string_view provider, std::string_view modelID,
                                   std::string_view ownedBy, std::string_view scrapedAt);

}  // namespace store
