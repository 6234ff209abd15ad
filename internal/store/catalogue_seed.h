#pragma once
// Seeding of the catalogue tables from the JSON data files shipped beside the
// backend: the price table `models`, the benchmark table
// `artificial_analysis_models` and the provider catalogue `provider_models`.
// Each seeding runs only while its table is empty (the benchmark one can be forced),
// is one transaction, and prints a trace line to standard output at every step.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/store.h"

namespace store {

struct ModelCreatorInfo {
  std::string ID;
  std::string Name;
  std::string Slug;
};

// Dollars per one million tokens.
struct PricingInfo {
  double Blended3to1 = 0;
  double InputTokens = 0;
  double OutputTokens = 0;
};

// One model of the benchmark file.
struct ArtificialAnalysisModel {
  std::string ID;
  std::string Name;
  std::string Slug;
  ModelCreatorInfo ModelCreator;
  bool SupportsFunctions = false;
  std::map<std::string, double> Evaluations;
  PricingInfo Pricing;
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstToken = 0;
  double MedianTimeToFirstAnswerToken = 0;
};

// One model a provider serves, as the provider catalogue file lists it.
struct ProviderModel {
  std::string Provider;
  std::string ID;
  std::string OwnedBy;
  int64_t Created = 0;
  std::string ScrapedAt;
};

struct ProviderModelsData {
  std::string ScrapedAt;
  int64_t Total = 0;
  std::vector<ProviderModel> Models;
};

// Fills `models` from a price file (an array of entries, or an object with "models") when empty.
platform::Result<void> SeedModelsFromJSON(Store& s, const std::string& path);
platform::Result<void> SeedArtificialAnalysisModels(Store& s, const std::string& path);
// Replaces the benchmark table with the file's models even when it holds rows.
platform::Result<void> ForceSeedArtificialAnalysisModels(Store& s, const std::string& path);
platform::Result<void> seedArtificialAnalysisModelsInternal(Store& s, const std::string& path, bool force);
// Fills `provider_models` from a provider catalogue file when empty.
platform::Result<void> SeedProviderModels(Store& s, const std::string& path);

// A non-empty list from the plain array form or the raw-output form's "artificial_analysis" section.
platform::Result<std::vector<ArtificialAnalysisModel>> parseArtificialAnalysisModels(std::string_view bytes);
// Scrape time, total and a non-empty model list, from the plain form or the "provider_catalog" section.
platform::Result<ProviderModelsData> parseProviderModelsData(std::string_view bytes);

}  // namespace store
