#pragma once
// The decision rules of the catalogue look-ups (tool-calling reference, OpenRouter
// capabilities, tool capability, Ollama tags, priced rows), written once over a
// small set of facts. Two sources feed them: the database itself (CatalogueSQL)
// and the candidate selection's in-memory copy of the catalogue, so both answer
// every question the same way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/catalogue_lookup.h"
#include "store/provider_catalogue.h"
#include "store/tool_calling.h"

namespace store {

class CatalogueFacts {
 public:
  virtual ~CatalogueFacts() = default;
  // Whether the tool-calling reference holds some provider of `spellings` (exact)
  // with some id of `ids` (ignoring case). Any failure reads as no.
  virtual bool toolReferenceHas(const std::vector<std::string>& spellings, const std::vector<std::string>& ids) = 0;
  // The capability row whose model id or canonical slug equals `id` (already normalised).
  virtual std::optional<OpenRouterModelCapability> openRouterCapability(const std::string& id) = 0;
  // What the first benchmark row with exactly this slug says about tools; nothing without a row.
  virtual std::optional<bool> benchmarkToolSignal(const std::string& slug) = 0;
  // The provider whose catalogue lists the id exactly; empty when none does.
  virtual platform::Result<std::string> providerForModel(std::string_view id) = 0;
  // Tags of an Ollama variant id (ignoring case), as stored.
  virtual platform::Result<std::vector<std::string>> ollamaVariantTags(const std::string& id) = 0;
  // The stored tag-list text of an Ollama family (ignoring case); nothing without a row.
  virtual platform::Result<std::optional<std::string>> ollamaFamilyTagsJSON(const std::string& family) = 0;
};

// The facts read straight from the database, one query per question.
class CatalogueSQL final : public CatalogueFacts {
 public:
  explicit CatalogueSQL(Store& s) : s_(s) {}
  bool toolReferenceHas(const std::vector<std::string>& spellings, const std::vector<std::string>& ids) override;
  std::optional<OpenRouterModelCapability> openRouterCapability(const std::string& id) override;
  std::optional<bool> benchmarkToolSignal(const std::string& slug) override;
  platform::Result<std::string> providerForModel(std::string_view id) override;
  platform::Result<std::vector<std::string>> ollamaVariantTags(const std::string& id) override;
  platform::Result<std::optional<std::string>> ollamaFamilyTagsJSON(const std::string& family) override;

 private:
  Store& s_;
};

// The rules themselves.
ToolCallingReferenceMatch toolReferenceMatch(CatalogueFacts& f, std::string_view provider, std::string_view model_id);
std::optional<OpenRouterModelCapability> capabilityByCandidates(CatalogueFacts& f,
                                                                const std::vector<std::string>& candidates);
ToolCapability decideToolCapability(CatalogueFacts& f, std::string_view provider, std::string_view model_id);
platform::Result<std::vector<std::string>> ollamaCapabilityTags(CatalogueFacts& f, std::string_view model_id);

// A benchmark row says "tools" when its function flag is 1 or it has a score on a
// tool-using benchmark (ifbench, terminalbench_hard, lcr).
bool benchmarkRowSaysTools(int64_t supports_functions, double ifbench, double terminalbench_hard, double lcr);
// A `models` row is priced when either of its input and output prices is above 0.
bool isPricedRow(double input_per_1m, double output_per_1m);

// Every table the facts come from, read in bulk for an in-memory copy. `Version`
// is the catalogue version seen before the first read, so a write that lands
// while the tables are read leaves the copy one version behind and it is read again.
struct CatalogueTables {
  struct Pair {
    std::string First, Second;
  };
  struct PriceRow {
    std::string Provider, ModelID;
    bool Priced = false;
  };
  uint64_t Version = 0;
  std::vector<ArtificialAnalysisRow> Benchmarks;  // highest intelligence index first
  std::vector<std::pair<std::string, bool>> BenchmarkToolSignals;  // slug, says tools; table order
  std::vector<Pair> ProviderModels;     // provider, model id; table order
  std::vector<Pair> ToolCallingModels;  // provider, model id
  std::vector<OpenRouterModelCapability> Capabilities;  // table order
  std::vector<Pair> OllamaVariantTags;  // model id, tag
  std::vector<Pair> OllamaFamilies;     // family slug, tag-list text; table order
  std::vector<PriceRow> Prices;         // table order
};
platform::Result<CatalogueTables> ReadCatalogueTables(Store& s);

// Whether the first `models` row whose provider and model id equal these ignoring
// case is priced; false without a row or when the read fails.
bool HasCatalogPrice(Store& s, std::string_view provider, std::string_view model_id);

}  // namespace store
