#pragma once
// Provider name to the set of model IDs it serves, from provider_models.

namespace store {

class ModelValidator {};

}  // namespace store
