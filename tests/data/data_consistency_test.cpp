// The catalogue seed files shipped under data/. Each must parse in the shape
// its reader expects, and the four must agree with each other: a benchmarked
// model that no provider list holds never becomes a candidate, one without a
// price row is priced from a guess, and a tool flag that disagrees between the
// files sends tool calls to a model that cannot take them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "data/seed_files.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using seedfiles::kProviders;
using seedfiles::providerForCreator;
using Key = std::pair<std::string, std::string>;  // provider, model id

const std::set<std::string> kIndexKeys = {"artificial_analysis_intelligence_index",
                                          "artificial_analysis_coding_index",
                                          "artificial_analysis_math_index"};

const std::set<std::string> kScoreKeys = {"aime", "aime_25", "gpqa", "hle", "ifbench", "lcr",
                                          "livecodebench", "math_500", "mmlu_pro", "scicode",
                                          "tau2", "terminalbench_hard"};

bool isText(const json& obj, const char* key) {
  return obj.contains(key) && obj[key].is_string();
}

bool nonEmptyText(const json& obj, const char* key) {
  return isText(obj, key) && !obj[key].get<std::string>().empty();
}

bool trimmed(const std::string& s) {
  return !s.empty() && !std::isspace(static_cast<unsigned char>(s.front())) &&
         !std::isspace(static_cast<unsigned char>(s.back()));
}

// The price file's model id: the first non-empty text of these keys.
std::string priceModelID(const json& entry) {
  for (const char* key : {"model_id", "model", "id", "slug"}) {
    if (nonEmptyText(entry, key)) return entry[key].get<std::string>();
  }
  return "";
}

std::set<std::string> modelTokens(const std::string& name) {
  std::string s = platform::LowerASCII(name);
  for (char& c : s) {
    if (c == '/' || c == '-' || c == '_' || c == ':' || c == '.') c = ' ';
  }
  std::set<std::string> out;
  std::istringstream in(s);
  for (std::string t; in >> t;) {
    if (t.size() > 1 && t != "openrouter") out.insert(t);
  }
  return out;
}

std::string compactModelString(const std::string& name) {
  std::string s = platform::LowerASCII(name);
  for (size_t at; (at = s.find("openrouter")) != std::string::npos;) s.erase(at, 10);
  std::erase_if(s, [](char c) { return c == '/' || c == '-' || c == '_' || c == ':' || c == '.'; });
  return s;
}

// The similarity that maps a benchmark slug onto a catalogue id.
int similarity(const std::string& a, const std::string& b) {
  auto ta = modelTokens(a), tb = modelTokens(b);
  if (ta.empty() || tb.empty()) return 0;
  int score = 0;
  for (const auto& t : ta) score += tb.count(t);
  auto ca = compactModelString(a), cb = compactModelString(b);
  if (!ca.empty() && !cb.empty() &&
      (ca.find(cb) != std::string::npos || cb.find(ca) != std::string::npos)) {
    score += 3;
  }
  return score;
}

struct SeedData {
  json prices, bench, lists, tools;
  std::map<std::string, std::set<std::string>> listed;     // provider -> ids
  std::map<std::string, std::set<std::string>> toolIds;    // provider -> ids
  std::map<Key, json> priced;

  SeedData()
      : prices(seedfiles::Load("model_prices.json")),
        bench(seedfiles::Load("artificialanalysis_models_original.json")),
        lists(seedfiles::Load("modelid_provider_fetched.json")),
        tools(seedfiles::Load("tool_calling_models_by_provider.json")) {
    // A price file may also wrap its array in an object under "models".
    if (prices.is_object() && prices.contains("models")) prices = json(prices["models"]);
    if (prices.is_array()) {
      for (const auto& e : prices) {
        if (e.is_object() && isText(e, "provider")) priced[{e["provider"].get<std::string>(), priceModelID(e)}] = e;
      }
    }
    if (lists.is_object() && lists.contains("models") && lists["models"].is_array()) {
      for (const auto& m : lists["models"]) {
        if (isText(m, "provider") && isText(m, "id")) listed[m["provider"].get<std::string>()].insert(m["id"].get<std::string>());
      }
    }
    if (tools.is_object()) {
      for (const auto& [provider, ids] : tools.items()) {
        if (!ids.is_array()) continue;
        for (const auto& id : ids) {
          if (id.is_string()) toolIds[provider].insert(id.get<std::string>());
        }
      }
    }
  }

  // The OpenRouter id that offers provider/model, as the validator finds it.
  std::optional<std::string> findInOpenRouter(const std::string& provider,
                                              const std::string& model) const {
    auto it = listed.find("openrouter");
    if (it == listed.end()) return std::nullopt;
    const auto want = platform::LowerASCII(provider + "/" + model);
    for (const auto& id : it->second) {
      auto colon = id.find(':');
      bool tagged = id.ends_with(":free") || id.ends_with(":exacto");
      if (platform::LowerASCII(id) == want || (tagged && platform::LowerASCII(id.substr(0, colon)) == want)) return id;
    }
    return std::nullopt;
  }

  // Where the candidate pool serves a benchmarked model: its creator's own
  // provider when that provider lists the slug, else OpenRouter. Creators that
  // nobody holds a key for reach OpenRouter through the closest listed id; the
  // id meant for the slug must be among the best, or the match is a coin toss.
  std::optional<Key> route(const std::string& slug, const std::string& creatorSlug) const {
    const auto provider = providerForCreator(creatorSlug);
    if (kProviders.count(provider)) {
      auto it = listed.find(provider);
      if (it != listed.end() && it->second.count(slug)) return Key{provider, slug};
      if (auto id = findInOpenRouter(provider, slug)) return Key{"openrouter", *id};
      return std::nullopt;
    }
    auto it = listed.find("openrouter");
    if (it == listed.end()) return std::nullopt;
    if (it->second.count(slug)) return Key{"openrouter", slug};
    int best = 0;
    for (const auto& id : it->second) best = std::max(best, similarity(slug, id));
    if (best < 2) return std::nullopt;
    std::optional<std::string> tagged;
    for (const auto& id : it->second) {
      auto slash = id.find('/');
      if (slash == std::string::npos || similarity(slug, id) != best) continue;
      auto rest = id.substr(slash + 1);
      if (rest == slug) return Key{"openrouter", id};
      if (rest.substr(0, rest.find(':')) == slug) tagged = id;
    }
    if (tagged) return Key{"openrouter", *tagged};
    return std::nullopt;
  }
};

const SeedData& data() {
  static const SeedData d;
  return d;
}

TEST(SeedFiles, PriceEntriesCarryWhatTheSeedingReads) {
  const auto& d = data();
  ASSERT_TRUE(d.prices.is_array()) << "model_prices.json is not a JSON array";
  ASSERT_FALSE(d.prices.empty());
  std::set<Key> seen;
  for (const auto& e : d.prices) {
    ASSERT_TRUE(e.is_object()) << e.dump();
    const auto id = priceModelID(e);
    SCOPED_TRACE(e.dump());
    ASSERT_TRUE(nonEmptyText(e, "provider"));
    EXPECT_TRUE(kProviders.count(e["provider"].get<std::string>()));
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(trimmed(id));
    // The table holds one row per provider and model: a repeat fails the whole seeding.
    EXPECT_TRUE(seen.insert({e["provider"].get<std::string>(), id}).second) << "repeated price row";
    // A number written as text would silently read as 0.
    for (const char* key : {"input_cost_per_1m", "output_cost_per_1m", "cached_input_cost_per_1m",
                            "median_output_tokens_per_second",
                            "median_time_to_first_token_seconds"}) {
      if (!e.contains(key)) continue;
      ASSERT_TRUE(e[key].is_number()) << key;
      EXPECT_GE(e[key].get<double>(), 0) << key;
    }
    ASSERT_TRUE(e.contains("input_cost_per_1m") && e.contains("output_cost_per_1m"));
    // The start-up repair reads an input price below 0.01 as a per-token
    // price and multiplies it by a million.
    const double input = e["input_cost_per_1m"];
    EXPECT_TRUE(input == 0 || input >= 0.01) << "input price " << input;
    ASSERT_TRUE(e.contains("max_context_tokens") && e["max_context_tokens"].is_number_integer());
    EXPECT_GT(e["max_context_tokens"].get<int64_t>(), 0);
    if (e.contains("knowledge_cutoff")) EXPECT_TRUE(e["knowledge_cutoff"].is_string());
    if (e.contains("supports_vision")) EXPECT_TRUE(e["supports_vision"].is_boolean());
  }
}

TEST(SeedFiles, BenchmarkEntriesCarryWhatTheSeedingReads) {
  const auto& d = data();
  ASSERT_TRUE(d.bench.is_array()) << "artificialanalysis_models_original.json is not a JSON array";
  ASSERT_FALSE(d.bench.empty());
  std::set<std::string> ids, slugs;
  for (const auto& m : d.bench) {
    ASSERT_TRUE(m.is_object());
    SCOPED_TRACE(m.value("slug", m.dump()));
    ASSERT_TRUE(nonEmptyText(m, "id") && nonEmptyText(m, "name") && nonEmptyText(m, "slug"));
    // Of two entries with one id only the later row survives; one slug twice
    // makes the look-ups by slug pick either.
    EXPECT_TRUE(ids.insert(m["id"].get<std::string>()).second) << "repeated id";
    EXPECT_TRUE(slugs.insert(m["slug"].get<std::string>()).second) << "repeated slug";
    ASSERT_TRUE(m.contains("model_creator") && m["model_creator"].is_object());
    const auto& creator = m["model_creator"];
    EXPECT_TRUE(isText(creator, "id") && nonEmptyText(creator, "name") &&
                nonEmptyText(creator, "slug"));
    ASSERT_TRUE(m.contains("supports_functions") && m["supports_functions"].is_boolean());

    ASSERT_TRUE(m.contains("evaluations") && m["evaluations"].is_object());
    for (const auto& [key, value] : m["evaluations"].items()) {
      ASSERT_TRUE(value.is_number()) << key;
      const double v = value;
      if (kIndexKeys.count(key)) {
        EXPECT_TRUE(v >= 0 && v <= 100) << key << " " << v;
      } else {
        EXPECT_TRUE(kScoreKeys.count(key)) << "unknown evaluation " << key;
        EXPECT_TRUE(v >= 0 && v <= 1) << key << " " << v;
      }
    }
    // Rows are ordered by this index and rank scores are derived from it.
    EXPECT_GT(m["evaluations"].value("artificial_analysis_intelligence_index", 0.0), 0);

    ASSERT_TRUE(m.contains("pricing") && m["pricing"].is_object());
    const auto& p = m["pricing"];
    for (const char* key :
         {"price_1m_blended_3_to_1", "price_1m_input_tokens", "price_1m_output_tokens"}) {
      ASSERT_TRUE(p.contains(key) && p[key].is_number()) << key;
      EXPECT_GE(p[key].get<double>(), 0) << key;
    }
    const double blended = (3 * p["price_1m_input_tokens"].get<double>() +
                            p["price_1m_output_tokens"].get<double>()) / 4;
    EXPECT_NEAR(p["price_1m_blended_3_to_1"].get<double>(), blended, 1e-3);
    for (const char* key : {"median_output_tokens_per_second", "median_time_to_first_token_seconds",
                            "median_time_to_first_answer_token"}) {
      ASSERT_TRUE(m.contains(key) && m[key].is_number()) << key;
      EXPECT_GE(m[key].get<double>(), 0) << key;
    }
  }
}

TEST(SeedFiles, ProviderListCarriesWhatTheSeedingReads) {
  const auto& d = data();
  ASSERT_TRUE(d.lists.is_object()) << "modelid_provider_fetched.json is not a JSON object";
  ASSERT_TRUE(nonEmptyText(d.lists, "scraped_at"));
  ASSERT_TRUE(d.lists.contains("models") && d.lists["models"].is_array());
  const auto& models = d.lists["models"];
  ASSERT_FALSE(models.empty());
  ASSERT_TRUE(d.lists.contains("total") && d.lists["total"].is_number_integer());
  EXPECT_EQ(d.lists["total"].get<size_t>(), models.size());
  std::set<Key> seen;
  for (const auto& m : models) {
    SCOPED_TRACE(m.dump());
    ASSERT_TRUE(nonEmptyText(m, "provider") && nonEmptyText(m, "id"));
    // Listings are filed under the canonical spelling, which the model
    // validator compares against without mapping aliases.
    EXPECT_TRUE(kProviders.count(m["provider"].get<std::string>()));
    EXPECT_TRUE(trimmed(m["id"].get<std::string>()));
    EXPECT_TRUE(seen.insert({m["provider"].get<std::string>(), m["id"].get<std::string>()}).second) << "repeated listing";
    EXPECT_TRUE(isText(m, "owned_by"));
    EXPECT_TRUE(m.contains("created") && m["created"].is_number_integer());
    EXPECT_TRUE(isText(m, "scraped_at"));
  }
  EXPECT_EQ(d.listed.size(), kProviders.size()) << "every cloud provider has a list";
}

TEST(SeedFiles, ToolReferenceListsOnlyListedModels) {
  const auto& d = data();
  ASSERT_TRUE(d.tools.is_object()) << "tool_calling_models_by_provider.json is not a JSON object";
  ASSERT_FALSE(d.tools.empty());
  for (const auto& [provider, ids] : d.tools.items()) {
    SCOPED_TRACE(provider);
    EXPECT_TRUE(kProviders.count(provider));
    ASSERT_TRUE(ids.is_array());
    std::set<std::string> seen;
    for (const auto& id : ids) {
      ASSERT_TRUE(id.is_string()) << "a non-text id fails the whole file";
      const std::string s = id;
      EXPECT_TRUE(trimmed(s)) << s;
      EXPECT_TRUE(seen.insert(platform::LowerASCII(s)).second) << "repeated " << s;
      auto it = d.listed.find(provider);
      EXPECT_TRUE(it != d.listed.end() && it->second.count(s)) << s << " is not in the provider list";
    }
  }
}

TEST(SeedFiles, EveryListedModelHasAPriceRowAndTheReverse) {
  const auto& d = data();
  std::set<Key> listed, priced;
  for (const auto& [provider, ids] : d.listed) {
    for (const auto& id : ids) listed.insert({provider, id});
  }
  for (const auto& [key, entry] : d.priced) priced.insert(key);
  for (const auto& k : listed) EXPECT_TRUE(priced.count(k)) << k.first << "/" << k.second << " has no price";
  for (const auto& k : priced) EXPECT_TRUE(listed.count(k)) << k.first << "/" << k.second << " is not listed";
}

TEST(SeedFiles, EveryBenchmarkedModelIsServedPricedAndToolChecked) {
  const auto& d = data();
  ASSERT_TRUE(d.bench.is_array());
  for (const auto& m : d.bench) {
    const std::string slug = m.value("slug", "");
    const std::string creator = m.value("model_creator", json::object()).value("slug", "");
    SCOPED_TRACE(slug + " by " + creator);
    auto where = d.route(slug, creator);
    if (!where) {
      ADD_FAILURE() << "no provider list serves this model";
      continue;
    }
    auto price = d.priced.find(*where);
    EXPECT_NE(price, d.priced.end()) << "no price row for " << where->first << "/" << where->second;
    // Where the serving provider charges, the benchmark row (which sets the
    // candidate's cost) must quote the same list price.
    if (price != d.priced.end()) {
      const double in = price->second.value("input_cost_per_1m", 0.0);
      const double out = price->second.value("output_cost_per_1m", 0.0);
      if (in > 0 || out > 0) {
        EXPECT_DOUBLE_EQ(m["pricing"].value("price_1m_input_tokens", -1.0), in);
        EXPECT_DOUBLE_EQ(m["pricing"].value("price_1m_output_tokens", -1.0), out);
      }
    }

    const bool functions = m.value("supports_functions", false);
    auto tools = d.toolIds.find(where->first);
    const bool referenced = tools != d.toolIds.end() && tools->second.count(where->second);
    EXPECT_EQ(functions, referenced) << "tool flag differs from the reference for " << where->first
                                     << "/" << where->second;
    // The tool decision also counts any of these scores as tool support.
    if (!functions) {
      for (const char* key : {"ifbench", "terminalbench_hard", "lcr"}) {
        EXPECT_EQ(m["evaluations"].value(key, 0.0), 0) << key;
      }
    }
  }
}

}  // namespace
