#pragma once
// Provider spellings. Users, providers and data files name some providers in
// several ways; every catalogue look-up by provider tries all spellings of the
// canonical name.

#include <string>
#include <string_view>
#include <vector>

namespace store {

// Trimmed, lower-cased, and an alias spelling mapped to its canonical name ("gemini" -> "google").
std::string normalizeToolCallingProvider(std::string_view provider);
// The spellings of the canonical name, canonical first; empty for a blank name.
std::vector<std::string> toolCallingProviderVariants(std::string_view provider);
// The same spellings trimmed and lower-cased, without empty texts and repeats.
std::vector<std::string> providerLookupVariants(std::string_view provider);
// The ids to try for a model: the id itself, then the part after the first "/"
// or the canonical provider + "/" + id; repeats (ignoring case) dropped.
std::vector<std::string> buildToolCallingModelCandidates(std::string_view provider, std::string_view model_id);

}  // namespace store
