#pragma once
// One entry of the price file, read the lenient way the price database's record
// defines: the scrapers that wrote these files named the model id in four ways and
// sometimes wrote numbers as text, which then read as 0.

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "store/catalogue_json.h"

namespace store {

struct PriceFileEntry {
  std::string Provider;
  std::string ModelID;
  double CachedInputCostPer1M = 0;
  double InputCostPer1M = 0;
  double OutputCostPer1M = 0;
  int64_t MaxContextTokens = 0;
  std::string KnowledgeCutoff;
  bool SupportsVision = false;
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstTokenSeconds = 0;
};

// Keys are matched exactly. A value that is not an object (null aside) fails.
platform::Result<PriceFileEntry> decodePriceFileEntry(const Json& value);

}  // namespace store
