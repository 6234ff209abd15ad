#pragma once
// Name and provider rules that turn the many spellings of a model (benchmark
// slugs, provider catalogue ids, Ollama tags, file names, custom endpoint
// names) into comparable forms, and that attach providers to slugs.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace selection {

// Lower-cased tokens of a name split at "/", "-", "_", ":", "." and white
// space, without one-letter tokens and "openrouter".
std::vector<std::string> modelTokens(std::string_view name);
// Lower-cased, without "openrouter" and the separators "/", "-", "_", ":", ".".
std::string compactModelString(std::string_view name);
// The forms of a name the similarity compares, computed once per name.
struct NameForms {
  std::vector<std::string> Tokens;  // modelTokens
  std::string Compact;              // compactModelString
};
NameForms nameForms(std::string_view name);
// Shared tokens, plus 3 when one compact form contains the other.
int modelSimilarityScore(std::string_view a, std::string_view b);
int modelSimilarityScore(const NameForms& a, const NameForms& b);
// The catalogue id most similar to the slug (score 2 or more; equal scores go
// to the smallest id in byte order). This plain form compares every id; the
// catalogue snapshot answers the same question through an index.
std::optional<std::string> findClosestOpenRouterModel(std::string_view slug,
                                                      const std::unordered_set<std::string>& catalogue);
bool isSpecialOpenRouterModel(std::string_view slug);
std::string normalizeModelID(std::string_view name);

std::string normalizeProviderAlias(std::string_view provider);
// The canonical name of a provider name already trimmed and lower-cased: a
// fixed name for an alias, else `provider` itself.
std::string_view providerAliasOf(std::string_view provider);
std::string slugToProvider(std::string_view creator_slug);
std::string inferProviderFromSlug(std::string_view slug);
std::string inferProviderFromCustomModelName(std::string_view name);
std::string constructModelID(std::string_view provider, std::string_view slug);
bool hasProvider(std::string_view provider, const std::vector<std::string>& providers);

// Billions of parameters read from a local model name; 7 when it carries no size.
double parseParameterSize(std::string_view name);
// Trimmed, lower-cased, without empty entries and repeats, sorted by bytes.
std::vector<std::string> dedupeSortedStrings(const std::vector<std::string>& list);

}  // namespace selection
