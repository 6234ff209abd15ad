#pragma once
// The tool-calling reference `tool_calling_models` (for each provider, the model
// ids known to accept tool calls, replaced whole from a JSON file) and the Ollama
// capability tags of the prepared reference tables.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/store.h"

namespace store {

// Provider name (any spelling) to model ids.
using ToolCallingModelMap = std::map<std::string, std::vector<std::string>>;

// Replaces the whole reference in one transaction; the number of rows written.
platform::Result<int64_t> ReplaceToolCallingModels(Store& s, const ToolCallingModelMap& models);
// Reads a JSON object of provider -> list of ids and replaces the reference with it.
platform::Result<int64_t> RefreshToolCallingModelsFromJSON(Store& s, const std::string& path);

struct ToolCallingReferenceMatch {
  bool found = false;
  bool known = false;  // always equal to found
};
// All spellings of the provider and all id candidates (ids ignoring case); a blank
// provider is taken from the id's first segment. A failed look-up counts as not found.
ToolCallingReferenceMatch IsModelInToolCallingReference(Store& s, std::string_view provider, std::string_view model_id);

// Tags of the variant and of its family, lower-cased, distinct, sorted.
platform::Result<std::vector<std::string>> GetOllamaModelCapabilityTags(Store& s, std::string_view model_id);

}  // namespace store
