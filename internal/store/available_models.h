#pragma once
// The available-model list `available_models`: for each provider, the model names
// it currently offers.

#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/store.h"

namespace store {

// Provider (as stored) to its model names.
using AvailableModels = std::map<std::string, std::vector<std::string>>;

// Names ascending within each provider; an empty table for an empty list.
platform::Result<AvailableModels> GetAvailableModels(Store& s);
// Replaces the whole list in one transaction.
platform::Result<void> RefreshAvailableModels(Store& s, const AvailableModels& models);

}  // namespace store
