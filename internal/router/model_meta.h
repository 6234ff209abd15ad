#pragma once
// How the router derives a model's traits from its identifiers.

#include <cstdint>
#include <string>

#include "llm/llm_config.h"
#include "llm/local_model_list.h"
#include "router/router.h"

namespace router {

ModelMeta llmConfigToModelMeta(const llm::LLMConfig& c);

// A model of the local model file: always local, fast and free. A missing or
// "low" tier is re-derived from the parameter count in its name.
ModelMeta localModelToMeta(const llm::LocalModelConfig& e);

// "high" from 30B parameters up, "medium" from 7B, else "low".
std::string localQualityTierFromID(const std::string& id, const std::string& model);

// The parameter count in billions that ends a local model name ("llama3:70b"
// gives 70), 0 when none can be read.
double parseLocalParamSize(const std::string& text);

// Rough traits from a model ID alone, for the behaviour bonus.
std::string extractModelFamily(const std::string& modelID);
int inferQualityFromModelID(const std::string& modelID);  // 1 to 3
double estimateCostFromModelID(const std::string& modelID);
int64_t estimateLatencyFromModelID(const std::string& modelID);  // milliseconds

}  // namespace router
