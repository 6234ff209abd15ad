/*
 * Builds and serves an immutable in-memory copy of the catalogue tables. Build reads the tables
 * through the store, FromTables turns them into hash tables and one CatalogueIndex per canonical
 * provider, and prepare then decodes every benchmark row into two ready candidates. SnapshotFacts
 * exposes those tables as store::CatalogueFacts, so the store's shared decision functions run
 * without SQL. Name look-ups that are too costly to do up front are worked out on first use and
 * memoised behind mutexes. SnapshotCache keeps one snapshot per store and rebuilds it when the
 * catalogue version moves past it.
 */
#include "selection/snapshot.h"

#include <algorithm>
#include <map>

#include "eventloop/fiber.h"
#include "platform/text.h"
#include "selection/enrichment.h"
#include "store/local_quality.h"
#include "store/provider_names.h"

namespace selection {

using platform::Result;

namespace {

// A missing key or a non-string value reads as empty text, so a row with a numeric "name" gets an
// empty Name.
std::string textOf(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing key or a non-numeric value reads as 0.0; integer values are converted to double.
double numberOf(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A true flag or a non-zero integer.
bool flagOf(const nlohmann::json& j, std::string_view key) {
  // Any other type, such as the string "true" or a floating-point number, reads as false.
  auto it = j.find(key);
  if (it == j.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<int64_t>() != 0;
  return false;
}

// The NUL separator keeps ("ab","c") and ("a","bc") apart as distinct keys.
std::string pairKey(std::string_view a, std::string_view b) {
  std::string k(a);
  k.push_back('\0');
  k.append(b);
  return k;
}

// Packs the three bytes at i, i+1 and i+2 into 24 bits, the first byte highest; the caller must
// make sure that i + 3 <= s.size().
uint32_t trigram(std::string_view s, size_t i) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 2]));
}

// Returned by reference for unknown providers, so it must outlive every caller; a static empty set
// does.
const std::unordered_set<std::string> kNoIds;

}  // namespace

BenchmarkRecord decodeBenchmarkRow(const nlohmann::json& row) {
  BenchmarkRecord r;
  // A non-object row returns before the derived keys are filled, so every field keeps its default.
  if (!row.is_object()) return r;
  r.Name = textOf(row, "name");
  r.Slug = textOf(row, "slug");
  r.CreatorName = textOf(row, "model_creator_name");
  r.CreatorSlug = textOf(row, "model_creator_slug");
  r.ProviderEntry = textOf(row, "provider");
  r.DataSource = textOf(row, "data_source");
  r.EstimationConfidence = numberOf(row, "estimation_confidence");
  r.SupportsFunctions = flagOf(row, "supports_functions");
  if (auto p = row.find("pricing"); p != row.end() && p->is_object()) {
    r.PriceBlended3to1 = numberOf(*p, "price_1m_blended_3_to_1");
    r.PriceInputTokens = numberOf(*p, "price_1m_input_tokens");
    r.PriceOutputTokens = numberOf(*p, "price_1m_output_tokens");
  }
  r.MedianOutputTokensPerSecond = numberOf(row, "median_output_tokens_per_second");
  r.MedianTimeToFirstTokenSeconds = numberOf(row, "median_time_to_first_token_seconds");
  r.MedianTimeToFirstAnswerToken = numberOf(row, "median_time_to_first_answer_token");
  if (auto e = row.find("evaluations"); e != row.end() && e->is_object()) {
    from_json(*e, r.Evaluations);
  }
  // The matching keys are derived here once per snapshot, so the per-request matching never
  // recomputes them.
  r.NormalizedSlug = normalizeModelID(r.Slug);
  r.SlugNameKey = store::NormalizeModelName(r.Slug);
  r.NameKey = store::NormalizeModelName(r.Name);
  r.SlugForms = nameForms(r.Slug);
  r.DisplayForms = nameForms(r.Name);
  return r;
}

// Ids are numbered in ascending byte order. Number n is the position the id takes in ids_ and
// compacts_, which gives Closest its tie-break.
CatalogueIndex::CatalogueIndex(const std::unordered_set<std::string>& ids) {
  std::vector<std::string> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  for (auto& id : sorted) {
    NameForms forms = nameForms(id);
    if (forms.Tokens.empty()) continue;  // scores 0 against every slug
    // The id is appended only at the end of the loop, so the current size is the number it is
    // about to get.
    auto n = static_cast<uint32_t>(ids_.size());
    for (const auto& t : forms.Tokens) {
      // Tokens are numbered in first-seen order, and by_token_ gains one empty posting list for
      // each new token.
      auto [it, added] = token_numbers_.try_emplace(t, static_cast<uint32_t>(by_token_.size()));
      if (added) by_token_.emplace_back();
      by_token_[it->second].push_back(n);
    }
    const std::string& c = forms.Compact;
    // Compact forms of three or more characters are indexed by their first trigram (to test "lies
    // inside the slug") and by each distinct trigram (to test "contains the slug"). Shorter
    // non-empty forms go to a list that is scanned directly.
    if (c.size() >= 3) {
      by_first_trigram_[trigram(c, 0)].push_back(n);
      // Keeps each id at most once per trigram list, so a list's size is the number of ids that
      // hold that trigram.
      std::vector<uint32_t> seen;
      for (size_t i = 0; i + 3 <= c.size(); ++i) {
        uint32_t g = trigram(c, i);
        if (std::find(seen.begin(), seen.end(), g) != seen.end()) continue;
        seen.push_back(g);
        by_trigram_[g].push_back(n);
      }
    } else if (!c.empty()) {
      short_compacts_.push_back(n);
    }
    ids_.push_back(std::move(id));
    compacts_.push_back(c);
  }
}

// An id's score is the number of the slug's tokens it shares, plus 3 when the compact forms
// contain one another. The highest score of at least 2 wins. Example: id A shares one token and
// scores 1; id B shares none but its compact form lies inside the slug's and scores 3, so B is
// returned.
std::optional<std::string> CatalogueIndex::Closest(std::string_view slug) const {
  if (slug.empty() || ids_.empty()) return std::nullopt;
  NameForms forms = nameForms(slug);
  if (forms.Tokens.empty()) return std::nullopt;

  int best = 0;
  uint32_t kept = 0;
  // Ids are in ascending order, so on equal scores the lower number is the smaller id.
  auto offer = [&](uint32_t n, int score) {
    // On equal scores the lower number wins, which means the smaller id.
    if (score > best || (score == best && score > 0 && n < kept)) {
      best = score;
      kept = n;
    }
  };
  // Shared tokens, counted through the token lists.
  std::vector<uint16_t> shared(ids_.size());
  for (const auto& t : forms.Tokens) {
    auto it = token_numbers_.find(t);
    if (it == token_numbers_.end()) continue;
    // The running count is offered on each hit, so an id's last offer carries its full
    // shared-token count.
    for (uint32_t n : by_token_[it->second]) offer(n, ++shared[n]);
  }
  // Plus 3 for ids whose compact form lies inside the slug's or contains it.
  const std::string& cs = forms.Compact;
  // Runs after the token loop has finished, so shared[n] is already final. An id that matches in
  // both directions is offered the same score twice, which changes nothing.
  auto contained = [&](uint32_t n) { offer(n, shared[n] + 3); };
  if (!cs.empty()) {
    // At each position of the slug's compact form, the ids whose compact form starts with that
    // trigram are candidates; the compare confirms the whole form matches there.
    for (size_t i = 0; i + 3 <= cs.size(); ++i) {
      auto it = by_first_trigram_.find(trigram(cs, i));
      if (it == by_first_trigram_.end()) continue;
      for (uint32_t n : it->second) {
        if (cs.compare(i, compacts_[n].size(), compacts_[n]) == 0) contained(n);
      }
    }
    // Forms of one or two characters have no trigram, so they are tested by a direct search.
    for (uint32_t n : short_compacts_) {
      if (cs.find(compacts_[n]) != std::string::npos) contained(n);
    }
    // An id containing the slug's compact form holds each of its trigrams: the rarest list suffices.
    const std::vector<uint32_t>* rarest = nullptr;
    // A slug compact form shorter than three characters has no trigram to narrow by, so every id
    // is scanned.
    bool all_ids = cs.size() < 3;
    for (size_t i = 0; !all_ids && i + 3 <= cs.size(); ++i) {
      auto it = by_trigram_.find(trigram(cs, i));
      // If some trigram of the slug belongs to no id, then no id can contain the slug, and the
      // scan is skipped.
      if (it == by_trigram_.end()) {
        rarest = nullptr;
        break;
      }
      // The shortest posting list is kept; each id in it is still confirmed with find.
      if (!rarest || it->second.size() < rarest->size()) rarest = &it->second;
    }
    if (all_ids) {
      for (uint32_t n = 0; n < ids_.size(); ++n) {
        if (compacts_[n].find(cs) != std::string::npos) contained(n);
      }
    } else if (rarest) {
      for (uint32_t n : *rarest) {
        if (compacts_[n].find(cs) != std::string::npos) contained(n);
      }
    }
  }
  // A single shared token is not enough, while containment alone already scores 3.
  if (best < 2) return std::nullopt;
  return ids_[kept];
}

// The catalogue facts answered from the snapshot's tables.
class SnapshotFacts final : public store::CatalogueFacts {
 public:
  // Holds a reference to the snapshot; each use builds it on the stack for one call only.
  explicit SnapshotFacts(const CatalogueSnapshot& s) : s_(s) {}

  // Spellings are used as given and ids are lower-cased, which matches how the keys are built in
  // FromTables.
  bool toolReferenceHas(const std::vector<std::string>& spellings, const std::vector<std::string>& ids) override {
    for (const auto& p : spellings) {
      for (const auto& id : ids) {
        if (s_.tool_reference_.contains(pairKey(p, platform::LowerASCII(id)))) return true;
      }
    }
    return false;
  }
  std::optional<store::OpenRouterModelCapability> openRouterCapability(const std::string& id) override {
    // size() marks "not found". When the id matches both a model id and a canonical slug, the
    // earlier capabilities row wins.
    size_t best = s_.capabilities_.size();
    if (auto it = s_.capability_by_id_.find(id); it != s_.capability_by_id_.end()) best = it->second;
    if (auto it = s_.capability_by_slug_.find(id); it != s_.capability_by_slug_.end()) best = std::min(best, it->second);
    if (best == s_.capabilities_.size()) return std::nullopt;
    return s_.capabilities_[best];
  }
  std::optional<bool> benchmarkToolSignal(const std::string& slug) override {
    auto it = s_.benchmark_tools_.find(slug);
    if (it == s_.benchmark_tools_.end()) return std::nullopt;
    return it->second;
  }
  Result<std::string> providerForModel(std::string_view id) override { return s_.FindProviderForModel(id); }
  // An unknown id succeeds with an empty list rather than failing.
  Result<std::vector<std::string>> ollamaVariantTags(const std::string& id) override {
    auto it = s_.ollama_variant_tags_.find(platform::LowerASCII(id));
    return it == s_.ollama_variant_tags_.end() ? std::vector<std::string>{} : it->second;
  }
  Result<std::optional<std::string>> ollamaFamilyTagsJSON(const std::string& family) override {
    auto it = s_.ollama_family_tags_.find(platform::LowerASCII(family));
    if (it == s_.ollama_family_tags_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

 private:
  const CatalogueSnapshot& s_;
};

// A failed table read is passed on as the error; no partial snapshot is built.
Result<std::shared_ptr<const CatalogueSnapshot>> CatalogueSnapshot::Build(store::Store& s) {
  auto tables = store::ReadCatalogueTables(s);
  if (!tables) return std::unexpected(tables.error());
  return FromTables(std::move(*tables));
}

std::shared_ptr<const CatalogueSnapshot> CatalogueSnapshot::FromTables(store::CatalogueTables t) {
  // Uses a plain new because the constructor is private to make_shared.
  std::shared_ptr<CatalogueSnapshot> s(new CatalogueSnapshot());
  s->version_ = t.Version;
  // try_emplace keeps the first row for each slug; later duplicates are ignored.
  for (const auto& [slug, tools] : t.BenchmarkToolSignals) s->benchmark_tools_.try_emplace(slug, tools);
  std::map<std::string, std::unordered_set<std::string>> by_spelling;  // lower-cased stored provider -> ids
  for (const auto& row : t.ProviderModels) {
    // Keeps the first provider that lists each model id.
    s->provider_of_.try_emplace(row.Second, row.First);
    by_spelling[platform::LowerASCII(row.First)].insert(row.Second);
  }
  // A look-up by provider matches the stored names that, lower-cased, are one of
  // the spellings of its canonical name; so each canonical name gathers those.
  for (auto& [spelling, ids] : by_spelling) {
    std::string canonical = store::normalizeToolCallingProvider(spelling);
    auto variants = store::providerLookupVariants(canonical);
    // Spellings that are not lookup variants of their own canonical name are dropped. Their ids
    // join no catalogue or index, though provider_of_ still holds them.
    if (std::find(variants.begin(), variants.end(), spelling) == variants.end()) continue;
    s->catalogues_[canonical].insert(ids.begin(), ids.end());
  }
  for (const auto& [canonical, ids] : s->catalogues_) {
    s->indexes_.emplace(canonical, std::make_unique<CatalogueIndex>(ids));
  }
  // The provider is kept as stored, and only the id is lower-cased.
  for (const auto& row : t.ToolCallingModels) s->tool_reference_.insert(pairKey(row.First, platform::LowerASCII(row.Second)));
  s->capabilities_ = std::move(t.Capabilities);
  for (size_t i = 0; i < s->capabilities_.size(); ++i) {
    s->capability_by_id_.try_emplace(s->capabilities_[i].ModelID, i);
    s->capability_by_slug_.try_emplace(s->capabilities_[i].CanonicalSlug, i);
  }
  for (const auto& row : t.OllamaVariantTags) {
    // Variant tags accumulate over all rows in table order; they are not first-row-wins.
    s->ollama_variant_tags_[platform::LowerASCII(row.First)].push_back(row.Second);
  }
  for (const auto& row : t.OllamaFamilies) s->ollama_family_tags_.try_emplace(platform::LowerASCII(row.First), row.Second);
  for (const auto& row : t.Prices) {
    s->priced_.try_emplace(pairKey(platform::LowerASCII(row.Provider), platform::LowerASCII(row.ModelID)), row.Priced);
  }
  s->benchmarks_.reserve(t.Benchmarks.size());
  for (const auto& row : t.Benchmarks) s->benchmarks_.push_back(decodeBenchmarkRow(row));
  // Must run after provider_of_ is filled, because prepare calls FindProviderForModel.
  s->prepare();
  return s;
}

void CatalogueSnapshot::prepare() {
  mapped_providers_.reserve(benchmarks_.size());
  prepared_direct_.reserve(benchmarks_.size());
  prepared_openrouter_.reserve(benchmarks_.size());
  for (const auto& row : benchmarks_) {
    // Only rows with neither a creator slug nor a provider entry look their slug up in the
    // provider listing; the rest pass empty text.
    std::string listed_by = row.CreatorSlug.empty() && row.ProviderEntry.empty() ? FindProviderForModel(row.Slug) : "";
    mapped_providers_.push_back(providerForBenchmarkRow(row, listed_by));
    prepared_direct_.push_back(aaModelToCandidate(row, mapped_providers_.back(), this));
    prepared_openrouter_.push_back(aaModelToCandidate(row, "openrouter", this));
  }
  // Slots are allocated once the row count is fixed, and stay unresolved until first asked for.
  openrouter_ids_ = std::make_unique<RowIDSlot[]>(benchmarks_.size());
  direct_closest_ = std::make_unique<RowIDSlot[]>(benchmarks_.size());
}

template <class Resolve>
const std::optional<std::string>& CatalogueSnapshot::rowIDOnce(RowIDSlot& slot, Resolve resolve) const {
  // The acquire load pairs with the release store below, so a ready slot's id can be read without
  // the lock.
  if (slot.ready.load(std::memory_order_acquire)) return slot.id;
  // Resolves outside the lock. Two threads may both resolve; the first write wins, and every
  // caller gets the slot's value back.
  std::optional<std::string> id = resolve();
  std::lock_guard lock(names_mu_);
  if (!slot.ready.load(std::memory_order_relaxed)) {
    slot.id = std::move(id);
    slot.ready.store(true, std::memory_order_release);
  }
  return slot.id;
}

const std::optional<std::string>& CatalogueSnapshot::OpenRouterID(size_t row) const {
  return rowIDOnce(openrouter_ids_[row], [&]() -> std::optional<std::string> {
    const std::string& slug = prepared_openrouter_[row].ModelSlug;
    if (GetProviderModelsByProvider("openrouter").contains(slug)) return slug;
    return ClosestCatalogueModel("openrouter", slug);
  });
}

const std::optional<std::string>& CatalogueSnapshot::DirectClosestID(size_t row) const {
  return rowIDOnce(direct_closest_[row], [&] {
    return ClosestCatalogueModel(mapped_providers_[row], prepared_direct_[row].ModelSlug);
  });
}

// Null for an out-of-range row or any other provider. The mapped provider is checked first, so a
// row mapped to "openrouter" gets its direct candidate.
const CandidateModel* CatalogueSnapshot::PreparedCandidate(size_t row, std::string_view provider) const {
  if (row >= benchmarks_.size()) return nullptr;
  if (provider == mapped_providers_[row]) return &prepared_direct_[row];
  if (provider == "openrouter") return &prepared_openrouter_[row];
  return nullptr;
}

const std::unordered_set<std::string>& CatalogueSnapshot::GetProviderModelsByProvider(std::string_view provider) const {
  // The provider is normalised the same way catalogues_ was keyed, so any accepted spelling finds
  // the set.
  auto it = catalogues_.find(store::normalizeToolCallingProvider(provider));
  return it == catalogues_.end() ? kNoIds : it->second;
}

std::string CatalogueSnapshot::FindProviderForModel(std::string_view model_id) const {
  // An exact, case-sensitive id match; an unlisted id gives empty text.
  auto it = provider_of_.find(std::string(model_id));
  return it == provider_of_.end() ? std::string() : it->second;
}

store::ToolCapability CatalogueSnapshot::GetModelToolCapability(std::string_view provider,
                                                                std::string_view model_id) const {
  SnapshotFacts facts(*this);
  return store::decideToolCapability(facts, provider, model_id);
}

store::ToolCallingReferenceMatch CatalogueSnapshot::IsModelInToolCallingReference(std::string_view provider,
                                                                                   std::string_view model_id) const {
  SnapshotFacts facts(*this);
  return store::toolReferenceMatch(facts, provider, model_id);
}

std::optional<store::OpenRouterModelCapability> CatalogueSnapshot::getOpenRouterCapabilityByCandidates(
    const std::vector<std::string>& candidates) const {
  SnapshotFacts facts(*this);
  return store::capabilityByCandidates(facts, candidates);
}

std::vector<std::string> CatalogueSnapshot::GetOllamaModelCapabilityTags(std::string_view model_id) const {
  SnapshotFacts facts(*this);
  auto tags = store::ollamaCapabilityTags(facts, model_id);
  // A failed tag look-up reads as no tags.
  return tags ? *tags : std::vector<std::string>{};
}

bool CatalogueSnapshot::HasCatalogPrice(std::string_view provider, std::string_view model_id) const {
  auto it = priced_.find(pairKey(platform::LowerASCII(provider), platform::LowerASCII(model_id)));
  // A stored false and a missing row both read as unpriced.
  return it != priced_.end() && it->second;
}

std::optional<std::string> CatalogueSnapshot::ClosestCatalogueModel(std::string_view provider,
                                                                    std::string_view slug) const {
  // Keys the cache by canonical provider, so spellings of the same provider share entries.
  std::string canonical = store::normalizeToolCallingProvider(provider);
  auto index = indexes_.find(canonical);
  if (index == indexes_.end()) return std::nullopt;
  std::string key = pairKey(canonical, slug);
  {
    std::lock_guard lock(closest_mu_);
    if (auto it = closest_.find(key); it != closest_.end()) return it->second;
  }
  // Computed outside the lock; concurrent misses may compute the same answer, and try_emplace
  // keeps the first one.
  auto found = index->second->Closest(slug);
  std::lock_guard lock(closest_mu_);
  closest_.try_emplace(std::move(key), found);
  return found;
}

std::string CatalogueSnapshot::OpenRouterOffer(const store::ModelValidator& validator, std::string_view provider,
                                               std::string_view model_id) const {
  // Unlike the closest-match cache, the provider is not normalised here, so each spelling is
  // cached separately.
  std::string key = pairKey(provider, model_id);
  {
    std::lock_guard lock(names_mu_);
    if (auto it = openrouter_offers_.find(key); it != openrouter_offers_.end()) return it->second;
  }
  std::string found = validator.FindInOpenRouter(provider, model_id);
  std::lock_guard lock(names_mu_);
  openrouter_offers_.try_emplace(std::move(key), found);
  return found;
}

const BenchmarkRecord* CatalogueSnapshot::LocalModelMatch(std::string_view name) const {
  std::string key(name);
  {
    std::lock_guard lock(names_mu_);
    if (auto it = local_matches_.find(key); it != local_matches_.end()) return it->second;
  }
  // A null result is cached too, so an unmatched name is searched only once. The pointer stays
  // valid because benchmarks_ is not changed after FromTables.
  const BenchmarkRecord* found = findBestMatchAAModel(name, benchmarks_);
  std::lock_guard lock(names_mu_);
  local_matches_.try_emplace(std::move(key), found);
  return found;
}

std::optional<CustomModelMatch> CatalogueSnapshot::CustomEndpointMatch(std::string_view model_name) const {
  std::string key(model_name);
  {
    std::lock_guard lock(names_mu_);
    if (auto it = custom_matches_.find(key); it != custom_matches_.end()) return it->second;
  }
  auto found = findBestAAModelForCustom(inferProviderFromCustomModelName(model_name), model_name, benchmarks_);
  std::lock_guard lock(names_mu_);
  custom_matches_.try_emplace(std::move(key), found);
  return found;
}

Result<std::shared_ptr<const CatalogueSnapshot>> SnapshotCache::Get(store::Store& s) {
  // The event loop never blocks on a build. It takes the current snapshot for the same database
  // when that snapshot is up to date, or when a build is already running, even though that
  // snapshot is stale. Otherwise it reruns Get through OffLoop.
  if (eventloop::OnLoop()) {
    // An event loop takes what is there; building, or waiting for another
    // caller's build, happens on a pool thread.
    {
      std::lock_guard lock(mu_);
      bool fresh = current_ && (current_->Version() >= s.DB().CatalogueVersion() || building_);
      if (database_ == s.DB().ID() && fresh) return current_;
    }
    return eventloop::OffLoop([&] { return Get(s); });
  }
  // The version is read before the lock, so a catalogue write made after this read is picked up by
  // a later call.
  uint64_t version = s.DB().CatalogueVersion();
  std::unique_lock lock(mu_);
  // The snapshot is reset only when no build is running.
  if (database_ != s.DB().ID() && !building_) {
    // A new store at the address of a closed one: nothing of the old one applies.
    current_.reset();
    database_ = s.DB().ID();
  }
  // Returns a snapshot that is up to date. Otherwise it starts a build when none is running,
  // returns the stale snapshot while another caller builds, or waits when there is no snapshot at
  // all and then checks again.
  for (;;) {
    if (current_ && current_->Version() >= version) return current_;
    if (!building_) break;
    // Someone is already rebuilding: keep what there is, or wait for the first one.
    if (current_) return current_;
    built_.wait(lock);
  }
  building_ = true;
  // The build runs unlocked, so other callers can take the old snapshot in the meantime.
  lock.unlock();
  auto fresh = CatalogueSnapshot::Build(s);
  lock.lock();
  building_ = false;
  // Waiters are woken whether or not the build succeeded. A waiter that still finds no snapshot
  // loops and starts its own build.
  built_.notify_all();
  if (!fresh) {
    // A failed rebuild keeps serving the previous snapshot; the error surfaces only when there is
    // no snapshot yet.
    if (current_) return current_;
    return std::unexpected(fresh.error());
  }
  // Requests still holding the old snapshot keep it alive through their shared_ptr.
  current_ = *fresh;
  return current_;
}

// Keyed by the store's address; a cache is created on first use and never removed, and the
// unique_ptr keeps the returned reference stable.
SnapshotCache& SnapshotCacheFor(store::Store& s) {
  static std::mutex mu;  // guards caches
  static std::map<const store::Store*, std::unique_ptr<SnapshotCache>> caches;
  std::lock_guard lock(mu);
  auto& cache = caches[&s];
  if (!cache) cache = std::make_unique<SnapshotCache>();
  return *cache;
}

}  // namespace selection
