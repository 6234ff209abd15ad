#pragma once
// The cloud catalogue update: the v3 model-sources payload of the cloud account
// service, its two source parsers and conversions (plain functions), the fetch,
// and the apply that writes the payload into the catalogue under a backup.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/http_client.h"
#include "platform/context.h"
#include "platform/error.h"

namespace store {
class Store;
}

namespace cloud {

struct CloudModelsV3Source {
  std::string endpoint;
  int64_t status_code = 0;
  nlohmann::json data;  // the upstream's body as sent; null when absent
  std::string error;

  bool HasData() const { return !data.is_null(); }
};

struct CloudModelsV3Response {
  int64_t version = 0;
  std::string generated_at;
  CloudModelsV3Source artificial_analytics;
  CloudModelsV3Source openrouter;
};

// Fails on a body that is not the record (wrong types included).
platform::Result<CloudModelsV3Response> decodeCloudModelsV3(std::string_view body);
// The record as the payload backup file holds it ("data" and "error" left out when empty).
nlohmann::json encodeCloudModelsV3(const CloudModelsV3Response& r);

struct artificialAnalyticsModel {
  std::string name;
  std::string slug;
  std::string release_date;
  std::string creator_name;
  std::string creator_slug;
  double price_1m_input_tokens = 0;
  double price_1m_output_tokens = 0;
  double price_1m_blended_3_to_1 = 0;
  std::array<double, 15> evaluations{};  // in the store's evaluation column order
  double median_output_tokens_per_second = 0;
  double median_time_to_first_token_seconds = 0;
  double median_time_to_first_answer_token = 0;
};

struct openRouterV3Model {
  std::string id;
  int64_t context_length = 0;
  std::string modality;
  std::vector<std::string> input_modalities;
  std::string prompt_price;
  std::string completion_price;
  std::string input_cache_read_price;
  int64_t top_context_length = 0;
  int64_t top_max_completion_tokens = 0;
};

platform::Result<std::vector<artificialAnalyticsModel>> parseArtificialAnalyticsModels(const CloudModelsV3Source& src);
platform::Result<std::vector<openRouterV3Model>> parseOpenRouterModels(const CloudModelsV3Source& src);

std::string buildAAID(const artificialAnalyticsModel& m);
std::string providerFromOpenRouterID(std::string_view id);
double parseCostPerMillion(std::string_view text);
bool openRouterSupportsVision(const openRouterV3Model& m);

// The number of entries in a source's "data" list (0 when absent or unreadable).
size_t countSourceEntries(const CloudModelsV3Source& src);

struct CloudFetchResult {
  std::optional<CloudModelsV3Response> payload;
  int status = 0;  // 0 when no answer arrived
  llm::Headers headers;
  std::optional<platform::Error> err;
};

// GET /api/v3/models/sources as the user (30 s, bound to ctx rather than a request).
CloudFetchResult fetchCloudModelsV3(const platform::Context& ctx, std::string_view cloudKey, std::string_view userID);

struct modelUpdateV3Result {
  int64_t Updated = 0;
  int64_t Skipped = 0;
  int64_t ModelsCatalogUpdated = 0;
  int64_t ProviderModelsUpdated = 0;
  bool AvailableRefreshed = false;
  int64_t AvailableCount = 0;
  int64_t AACount = 0;
  int64_t OpenRouterCount = 0;
  std::string PayloadBackupPath;
  bool RolledBack = false;
  bool BackupRestored = false;
  bool DataRepaired = false;
  std::optional<platform::Error> Err;
};

// True when neither source carries data (the update then has nothing to apply).
bool payloadIsEmpty(const CloudModelsV3Response* payload);

// Backs up the four catalogue tables, writes the payload and restores the
// backup when any step fails. Holds the catalogue-replacement lock from the
// backup to the cleanup or rollback, so two updates run one after the other.
modelUpdateV3Result applyCloudModelsUpdateV3(store::Store& s, std::string_view userID,
                                             const CloudModelsV3Response* payload);

}  // namespace cloud
