#include "store/price_entry.h"

#include "platform/number.h"

namespace store {

namespace {
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

double numberOrZero(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return (v && v->is_number()) ? v->get<double>() : 0.0;
}
}  // namespace

platform::Result<PriceFileEntry> decodePriceFileEntry(const Json& value) {
  PriceFileEntry e;
  if (value.is_null()) return e;
  if (!value.is_object()) return platform::Fail("cannot unmarshal {} into an object of price fields", jsonKind(value));

  if (const Json* v = member(value, "provider"); v && v->is_string()) e.Provider = v->get<std::string>();
  for (const char* key : {"model_id", "model", "id", "slug"}) {
    const Json* v = member(value, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) {
      e.ModelID = v->get<std::string>();
      break;
    }
  }
  if (const Json* v = member(value, "max_context_tokens"); v && v->is_number()) {
    // Out-of-range sizes are nonsense in a scraped file; clamp rather than overflow.
    e.MaxContextTokens = platform::SaturatingInt64(v->get<double>());
  }
  if (const Json* v = member(value, "knowledge_cutoff"); v && v->is_string()) e.KnowledgeCutoff = v->get<std::string>();
  if (const Json* v = member(value, "supports_vision"); v && v->is_boolean()) e.SupportsVision = v->get<bool>();
  e.CachedInputCostPer1M = numberOrZero(value, "cached_input_cost_per_1m");
  e.InputCostPer1M = numberOrZero(value, "input_cost_per_1m");
  e.OutputCostPer1M = numberOrZero(value, "output_cost_per_1m");
  e.MedianOutputTokensPerSecond = numberOrZero(value, "median_output_tokens_per_second");
  e.MedianTimeToFirstTokenSeconds = numberOrZero(value, "median_time_to_first_token_seconds");
  return e;
}

}  // namespace store
