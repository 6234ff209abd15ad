#pragma once
// One routable model as the provider client and the router see it.

#include <cstdint>
#include <string>

namespace llm {

struct LLMConfig {
  std::string ID;        // "provider/model", the key of the client's table
  std::string Provider;  // as given by the entry's source
  std::string Model;     // the provider's own model name
  double CostPer1KTokens = 0;  // dollars per 1,000 tokens, mean of input and output price
  int64_t TypicalLatencyMs = 0;
  int64_t FreeInputTokens = 0;
  int64_t FreeOutputTokens = 0;
  std::string FreeTokenQuotaPeriod;
};

}  // namespace llm
