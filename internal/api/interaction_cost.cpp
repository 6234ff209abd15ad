// Pricing a stored interaction again: which catalogue entry a row belongs to,
// and the cost the catalogue gives it today.

#include "chat/text.h"
#include "api/history.h"
#include "platform/text.h"

namespace api {

std::pair<std::string, std::string> pricingTarget(std::string_view rawProvider, std::string_view rawModel) {
  std::string provider = platform::LowerASCII(platform::TrimSpace(rawProvider));
  std::string model(platform::TrimSpace(rawModel));
  auto slash = model.find('/');
  if (provider.empty() && slash != std::string::npos) provider = platform::LowerASCII(model.substr(0, slash));
  if (slash != std::string::npos && platform::EqualFoldASCII(model.substr(0, slash), provider)) {
    model = model.substr(slash + 1);
  }
  // OpenRouter rows stored with the router's own prefix: only the exact
  // lower-case spelling is cut; any other spelling is priced as stored.
  constexpr std::string_view kPrefix = "openrouter/";
  if (provider == "openrouter" && platform::LowerASCII(rawModel).starts_with(kPrefix)) {
    model = rawModel.starts_with(kPrefix) ? std::string(rawModel.substr(kPrefix.size())) : std::string(rawModel);
  }
  return {provider, model};
}

double recalculatedCostCents(const store::UserInteraction& row, const PriceLookup& lookup) {
  auto [provider, model] = pricingTarget(row.Provider, row.ModelID);
  int64_t input = row.EstimatedTokens;
  int64_t output = row.ActualOutputTokens == 0 ? 100 : row.ActualOutputTokens;
  bool free = chat::isFreeOrLocalModel(provider, model);
  auto pricing = lookup(provider, model);
  if (pricing) {
    double cost = pricing->CalculateCostCents(input, output);
    if (cost <= 0 && !free) cost = chat::estimateCostCents(input + output);
    return cost;
  }
  return free ? 0 : chat::estimateCostCents(input + output);
}

}  // namespace api
