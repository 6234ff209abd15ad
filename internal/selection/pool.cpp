/*
 * Builds the candidate pool for one request and removes its duplicates. Remote candidates come
 * from catalogue snapshot rows, kept only for providers the named user (or, with no user, the
 * system) has keys for, with OpenRouter standing in for the others when its key is present. Custom
 * and local candidates are then appended, and category, speed and cost scores are worked out over
 * the whole pool. Duplicates are removed last, because the strength that picks among them reads
 * those scores. Duplicate keys are provider and model id; the strongest duplicate takes the
 * position where its key was first seen.
 */
#include "selection/pool.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "logging/logging.h"
#include "platform/text.h"
#include "selection/key_groups.h"
#include "selection/scores.h"
#include "selection/selector.h"
#include "store/catalogue_text.h"
#include "store/model_validator.h"

namespace selection {

using platform::FailWrap;
using platform::Result;
using store::debugLine;

namespace {

// Entries come out in key order because std::map is sorted; e.g. {"b":1,"a":2} gives "map[a:2
// b:1]". A size above 4 means an entry already follows "map[", so a separating space is needed.
std::string countsText(const std::map<std::string, int>& counts) {
  std::string out = "map[";
  for (const auto& [k, n] : counts) {
    if (out.size() > 4) out += ' ';
    out += fmt::format("{}:{}", k, n);
  }
  return out + "]";
}

}  // namespace

Result<std::vector<CandidateModel>> CandidateModelSelector::GenerateCandidatesForUser(const platform::Context& ctx,
                                                                                      std::string_view user) const {
  // A build prints a line per estimated row; they leave in one write.
  store::DebugLineBatch batch;
  auto remote = getRemoteProviderCandidatesForUser(user);
  // A failure here ends the call before the custom or local sources are read.
  if (!remote) return FailWrap(remote.error(), "failed to get remote provider candidates");
  std::vector<CandidateModel> pool = std::move(*remote);

  // The custom endpoints are read before the local source runs, so that a failed
  // read ends the call before a first-sight test has written anything.
  auto custom = getValidatedCustomModelCandidatesForUser(user);
  if (!custom) return FailWrap(custom.error(), "failed to get custom model candidates");
  auto local = getLocalModelCandidates(ctx);
  for (const auto& c : local) {
    debugLine("[DEBUG] Local candidate '{}' BEFORE calculateCategoryScores: EvalScores={}", c.ModelID,
              nlohmann::json(c.EvaluationScores).dump());
  }

  pool.reserve(pool.size() + local.size() + custom->size());
  for (auto& c : local) pool.push_back(std::move(c));
  for (auto& c : *custom) pool.push_back(std::move(c));

  // Runs after the merge, so local and custom candidates get category scores in the same pass as
  // remote ones.
  calculateCategoryScores(pool);
  for (size_t i = 0; i < pool.size(); ++i) {
    const auto& c = pool[i];
    if (!c.IsLocal) continue;
    debugLine(
        "[DEBUG] Local candidate '{}' AFTER calculateCategoryScores [idx={}]: gen={:.2f} math={:.2f} code={:.2f} "
        "analysis={:.2f} chat={:.2f}",
        c.ModelID, i, c.ScoreGeneral, c.ScoreMath, c.ScoreCodeGen, c.ScoreAnalysis, c.ScoreChat);
  }
  CalculateSpeedScores(pool);
  CalculateCostScores(pool);

  size_t before = pool.size();
  // Must follow the scoring: candidateDedupStrength reads the category, speed and cost scores set
  // above.
  pool = dedupeSelectionCandidates(std::move(pool));
  if (pool.size() < before) {
    debugLine("[DEBUG] Deduped candidate pool: removed={} (from={} to={})", before - pool.size(), before,
              pool.size());
  }
  return pool;
}

Result<std::vector<CandidateModel>> CandidateModelSelector::getRemoteProviderCandidatesForUser(
    std::string_view user) const {
  std::vector<std::string> providers;
  // Without a key store the provider list stays empty and no remote candidate is returned.
  if (keys_) {
    if (!user.empty()) {
      // A named user is served with that user's own keys only, never the system's.
      providers = keys_->ListUserProviders(user);
      debugLine("[DEBUG] User {} has {} per-user keys: {} (NO FALLBACK)", user, providers.size(),
                logging::List(providers));
    } else {
      providers = keys_->ListProviders();
      debugLine("[DEBUG] Unauthenticated request - using system providers: {}", logging::List(providers));
    }
  }
  std::vector<CandidateModel> out;
  // Returns before the catalogue is read when there is no key to serve a row.
  if (providers.empty()) return out;

  auto snap_result = Catalogue();
  if (!snap_result) return FailWrap(snap_result.error(), "failed to get artificial analysis models");
  const CatalogueSnapshot* snap = snap_result->get();
  // A missing snapshot gives an empty list rather than an error.
  if (!snap) return out;  // no store, no benchmark rows
  const auto& rows = snap->Benchmarks();

  int openrouter_in_aa = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (snap->MappedProvider(i) == "openrouter") ++openrouter_in_aa;
  }
  debugLine("[DEBUG] Found {} openrouter models in artificial_analysis", openrouter_in_aa);
  debugLine("[DEBUG] Providers with keys: {}", logging::List(providers));

  // With an OpenRouter key, every row whose own provider has no key is served through OpenRouter
  // instead of dropped.
  const bool has_openrouter = hasProvider("openrouter", providers);
  store::ModelValidator* validator = store_ ? &store_->Validator() : nullptr;
  std::unordered_map<std::string_view, bool> keyed;  // provider -> the user has a key; asked once per provider
  std::map<std::string, int> by_provider;
  int filtered = 0, included = 0;
  out.reserve(rows.size());

  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& mapped = snap->MappedProvider(i);
    if (rows[i].Slug.empty() || mapped.empty()) continue;
    // The map keys view provider names held by the snapshot, which stays alive for the whole loop.
    auto [known, added] = keyed.try_emplace(mapped, false);
    if (added) known->second = hasProvider(mapped, providers);
    if (!known->second && !has_openrouter) {
      if (mapped == "openrouter") {
        // Every skipped OpenRouter row is counted, but only the first three are logged.
        if (++filtered <= 3) {
          debugLine("[DEBUG] Filtering model: {} (provider={}, no keys available)", rows[i].Slug, mapped);
        }
      }
      continue;
    }
    const std::string provider = known->second ? mapped : std::string("openrouter");
    // The checks read the row's prepared candidate (the snapshot holds one for
    // its mapped provider and one for OpenRouter); only a kept row is copied.
    const CandidateModel& ready = *snap->PreparedCandidate(i, provider);
    CandidateModel c;

    if (provider == "openrouter") {
      ++included;
      const std::optional<std::string>& id = snap->OpenRouterID(i);
      // A row whose OpenRouter id is missing or special is skipped. It has already been counted as
      // included.
      if (!id || isSpecialOpenRouterModel(*id)) continue;
      c = ready;
      c.ModelID = c.ModelSlug = *id;
    } else {
      // The validator decides when present; otherwise the slug must be listed among the snapshot's
      // models for that provider.
      bool replace = validator ? !validator->IsValidModel(provider, ready.ModelSlug)
                               : !snap->GetProviderModelsByProvider(provider).contains(ready.ModelSlug);
      if (!replace) {
        c = ready;
      } else if (const auto& closest = snap->DirectClosestID(i)) {
        c = ready;
        c.ModelID = c.ModelSlug = *closest;
      } else if (std::string id = has_openrouter && validator ? snap->OpenRouterOffer(*validator, provider, ready.ModelSlug)
                                                              : std::string();
                 !id.empty()) {
        c = ready;
        c.Provider = "openrouter";
        c.ModelID = std::move(id);
        ++included;
      } else {
        continue;
      }
    }
    // Counted under the final provider, so a row moved to OpenRouter counts there.
    ++by_provider[c.Provider];
    out.push_back(std::move(c));
  }

  if (openrouter_in_aa > 0) {
    debugLine("[DEBUG] OpenRouter: {} in AA, {} filtered out, {} included in candidates", openrouter_in_aa, filtered,
              included);
  }
  debugLine("[DEBUG] Candidates by provider: {}", countsText(by_provider));
  debugLine("[DEBUG] Returning {} remote candidates", out.size());
  return out;
}

namespace {

// dedupeCandidateKey appended to `out`.
void appendDedupeKey(std::string& out, const CandidateModel& c) {
  std::string_view id = platform::TrimSpace(c.ModelID);
  // A blank model id falls back to the slug, so candidates with only a slug still get a distinct
  // key.
  if (id.empty()) id = platform::TrimSpace(c.ModelSlug);
  // Both parts lower-cased in place; the provider then replaced by its
  // canonical name when it is an alias (normalizeProviderAlias without a copy).
  const size_t at = out.size();
  platform::AppendLowerASCII(out, platform::TrimSpace(c.Provider));
  std::string_view provider(out.data() + at, out.size() - at);
  // A view at another address is read as the canonical name and replaces the lower-cased text.
  // Example: Provider " OpenAI ", ModelID "GPT-4o" gives "openai/gpt-4o" when "openai" is no
  // alias.
  if (std::string_view alias = providerAliasOf(provider); alias.data() != provider.data()) {
    out.resize(at);
    out.append(alias);
  }
  out.push_back('/');
  platform::AppendLowerASCII(out, id);
}

}  // namespace

std::string dedupeCandidateKey(const CandidateModel& c) {
  std::string out;
  appendDedupeKey(out, c);
  return out;
}

double candidateDedupStrength(const CandidateModel& c) {
  double sum = 0;
  int n = 0;
  // Only positive category scores enter the mean. Example: 80, 60, 0, 0, 0 gives 70; then speed 50
  // adds 7.5, cost 40 adds 4, one capability flag adds 10 and confidence 0.8 adds 20, for 111.5.
  for (double s : {c.ScoreGeneral, c.ScoreMath, c.ScoreCodeGen, c.ScoreAnalysis, c.ScoreChat}) {
    if (s > 0) {
      sum += s;
      ++n;
    }
  }
  double strength = n ? sum / n : 0.0;
  strength += 0.15 * c.SpeedScore + 0.1 * c.CostScore;
  for (bool flag : {c.SupportsToolCalling, c.SupportsReasoning, c.SupportsCoding}) {
    if (flag) strength += 10;
  }
  return strength + 25 * c.EstimationConfidence;
}

std::vector<CandidateModel> dedupeSelectionCandidates(std::vector<CandidateModel> pool) {
  if (pool.size() < 2) return pool;
  // Every key goes into one buffer, and the records move only when a
  // duplicate was found: the pool holds thousands of them per request.
  std::string keys;
  size_t key_bytes = 0;
  // The 16 spare bytes per candidate cover the "/" and an alias longer than the provider text.
  for (const auto& c : pool) key_bytes += c.Provider.size() + std::max(c.ModelID.size(), c.ModelSlug.size()) + 16;
  keys.reserve(key_bytes);
  std::vector<size_t> key_end(pool.size());
  for (size_t i = 0; i < pool.size(); ++i) {
    appendDedupeKey(keys, pool[i]);
    key_end[i] = keys.size();
  }
  // A new key's slot is used as an index into winner and strength, which grow by one entry per new
  // key, so slots must be handed out in order of first sight.
  KeyGroups slot_of(pool.size());
  std::vector<size_t> winner;  // per key, in order of first sight: the index kept
  std::vector<double> strength;
  winner.reserve(pool.size());
  strength.reserve(pool.size());
  for (size_t i = 0; i < pool.size(); ++i) {
    size_t begin = i == 0 ? 0 : key_end[i - 1];
    double s = candidateDedupStrength(pool[i]);
    auto [slot, added] = slot_of.Insert(std::string_view(keys).substr(begin, key_end[i] - begin));
    if (added) {
      winner.push_back(i);
      strength.push_back(s);
    } else if (s > strength[slot]) {
      winner[slot] = i;
      strength[slot] = s;
    }
  }
  // No duplicate was found, so the pool is returned without moving any record.
  if (winner.size() == pool.size()) return pool;
  std::vector<CandidateModel> kept;
  kept.reserve(winner.size());
  // Example: [A1, B, A2] with A2 stronger than A1 gives [A2, B].
  for (size_t i : winner) kept.push_back(std::move(pool[i]));
  return kept;
}

}  // namespace selection
