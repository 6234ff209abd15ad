#include <thread>

#include "support/store_fixture.h"
#include "store/available_models.h"
#include "store/catalogue_backup.h"
#include "store/provider_catalogue.h"
#include "store/provider_names.h"
#include "store/tool_calling.h"

namespace {

using testsupport::StoreFixture;
using Strings = std::vector<std::string>;

class ReplaceTest : public StoreFixture {};

TEST(ProviderNames, SpellingsAndCandidates) {
  EXPECT_EQ(store::normalizeToolCallingProvider("  Gemini "), "google");
  EXPECT_EQ(store::normalizeToolCallingProvider("Z.AI"), "z-ai");
  EXPECT_EQ(store::normalizeToolCallingProvider("openai"), "openai");
  EXPECT_EQ(store::toolCallingProviderVariants("zhipu"), (Strings{"z-ai", "zai", "z.ai", "zhipu"}));
  EXPECT_EQ(store::toolCallingProviderVariants("  "), Strings{});
  EXPECT_EQ(store::providerLookupVariants("Moonshot"), (Strings{"moonshotai", "moonshot"}));

  struct Case {
    std::string provider, model;
    Strings want;
  } cases[] = {
      {"openai", "gpt-4o", {"gpt-4o", "openai/gpt-4o"}},
      {"", "openai/gpt-4o", {"openai/gpt-4o", "gpt-4o"}},
      {"openai", "openai/", {"openai/"}},
      {"gemini", "gemini-2.5", {"gemini-2.5", "google/gemini-2.5"}},
      {"openai", "  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(store::buildToolCallingModelCandidates(c.provider, c.model), c.want);
}

TEST(ProviderNames, CapabilityIdNormalisation) {
  EXPECT_EQ(store::normalizeOpenRouterCapabilityModelID("  Models/OpenRouter/Auto "), "auto");
  EXPECT_EQ(store::normalizeOpenRouterCapabilityModelID("openrouter/models/x"), "models/x");
  EXPECT_EQ(store::dedupeCapabilityCandidates({"Vendor/M", "vendor/m", " ", "openrouter/vendor/m", "other"}),
            (Strings{"vendor/m", "other"}));
}

TEST_F(ReplaceTest, ProviderModelsReplacement) {
  ExecScript("INSERT INTO provider_models (provider, model_id) VALUES ('google', 'old'), ('gemini', 'seeded'), "
       "('openai', 'gpt-4o')");
  auto n = store::ReplaceProviderModels(S(), "  GEMINI ", {"b", " ", "a"}, "2025-01-01T00:00:00Z");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Rows("SELECT provider, model_id, owned_by, created, scraped_at FROM provider_models ORDER BY provider, "
                 "model_id"),
            (Strings{"gemini|seeded|NULL|NULL|NULL", "google|a||0|2025-01-01T00:00:00Z",
                     "google|b||0|2025-01-01T00:00:00Z", "openai|gpt-4o|NULL|NULL|NULL"}));
  auto set = store::GetProviderModelsByProvider(S(), "google");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, (std::unordered_set<std::string>{"a", "b", "seeded"}));

  struct Case {
    std::string name, provider;
    Strings ids;
    std::string want;
  } failures[] = {
      {"blank provider", "  ", {"x"}, "provider required"},
      {"empty list", "openai", {}, "no models for provider openai"},
      // A fetch that returned only blanks is empty too: it must not wipe the provider's rows.
      {"only blank ids", "openai", {" ", ""}, "no models for provider openai"},
      {"repeated id", "openai", {"o3", "o3"}, "failed to insert openai/o3: UNIQUE constraint failed"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto r = store::ReplaceProviderModels(S(), c.provider, c.ids, "t");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
    EXPECT_EQ(Rows("SELECT model_id FROM provider_models WHERE provider = 'openai'"), Strings{"gpt-4o"});
  }
}

TEST_F(ReplaceTest, ProviderModelsOfAliasSpellings) {
  ExecScript("INSERT INTO provider_models (provider, model_id) VALUES ('moonshotai', 'k2'), ('Moonshot', 'k1'), "
       "('openai', 'x')");
  auto set = store::GetProviderModelsByProvider(S(), "moonshotai");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, (std::unordered_set<std::string>{"k1", "k2"}));
  EXPECT_TRUE(store::GetProviderModelsByProvider(S(), " ")->empty());
}

TEST_F(ReplaceTest, CapabilityReplacementAndLookup) {
  store::OpenRouterModelCapability a{.ModelID = "  OpenAI/GPT-4o ",
                                     .CanonicalSlug = "OpenAI/GPT-4o-2024",
                                     .SupportsTools = true,
                                     .SupportedParameters = Strings{"tools", "temperature"},
                                     .InputModalities = Strings{},
                                     .ContextLength = 128000};
  store::OpenRouterModelCapability blank{.ModelID = "  "};
  auto n = store::ReplaceOpenRouterModelCapabilities(S(), {{"a", a}, {"blank", blank}}, "2025-01-01T00:00:00Z");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 1);
  // Stored in the form the look-ups search for, so a capitalised id is still found.
  EXPECT_EQ(One("SELECT model_id, canonical_slug, supports_tools, supported_parameters_json, input_modalities_json, "
                "output_modalities_json, context_length, scraped_at FROM openrouter_model_capabilities"),
            R"(openai/gpt-4o|openai/gpt-4o-2024|1|["tools","temperature"]|[]|null|128000|2025-01-01T00:00:00Z)");
  for (std::string candidate : {"OpenAI/GPT-4o", "openrouter/openai/gpt-4o-2024"}) {
    auto cap = store::getOpenRouterCapabilityByCandidates(S(), {"missing", candidate});
    ASSERT_TRUE(cap.has_value()) << candidate;
    EXPECT_TRUE(cap->SupportsTools);
    EXPECT_EQ(cap->SupportedParameters, (Strings{"tools", "temperature"}));
    EXPECT_EQ(cap->InputModalities, Strings{});
    EXPECT_FALSE(cap->OutputModalities.has_value());
  }
  // A flag other than 1 reads as unset.
  ExecScript("UPDATE openrouter_model_capabilities SET supports_tools = 2");
  EXPECT_FALSE(store::getOpenRouterCapabilityByCandidates(S(), {"openai/gpt-4o"})->SupportsTools);

  auto empty = store::ReplaceOpenRouterModelCapabilities(S(), {}, "t");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "no openrouter capability rows provided");
  store::OpenRouterModelCapability same_lower{.ModelID = "openai/gpt-4o"};
  auto dup = store::ReplaceOpenRouterModelCapabilities(S(), {{"a", a}, {"b", same_lower}}, "t");
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().message().starts_with("failed to insert openrouter capability for openai/gpt-4o: "));
  EXPECT_EQ(One("SELECT COUNT(*) FROM openrouter_model_capabilities"), "1");
}

TEST_F(ReplaceTest, ToolCallingReferenceFromFile) {
  auto n = store::RefreshToolCallingModelsFromJSON(
      S(), File("tools.json", R"({"gemini": ["Gemini-2.5-Pro", " "], "google": ["gemini-2.5-pro", "gemini-2.0"],
                                  "custom": ["my-model"], "  ": ["dropped"]})"));
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(One("SELECT COUNT(*) FROM tool_calling_models WHERE provider = 'google'"), "2");

  struct Case {
    std::string provider, model;
    bool want;
  } cases[] = {
      {"Gemini", "GEMINI-2.0", true},       {"", "google/gemini-2.0", true}, {"google", "google/gemini-2.0", true},
      {"custom", "my-model", true},         {"openai", "my-model", false},  {"", "gemini-2.0", false},
  };
  for (const auto& c : cases) {
    auto m = store::IsModelInToolCallingReference(S(), c.provider, c.model);
    EXPECT_EQ(m.found, c.want) << c.provider << " " << c.model;
    EXPECT_EQ(m.known, m.found);
  }

  struct Failure {
    std::string content, want;
  } failures[] = {
      {R"({"openai": ["a", 5]})", "failed to parse tool-calling reference "},
      {R"(["a"])", "failed to parse tool-calling reference "},
      {"{}", "tool-calling reference "},
  };
  for (const auto& f : failures) {
    auto r = store::RefreshToolCallingModelsFromJSON(S(), File("bad.json", f.content));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(f.want)) << r.error().message();
  }
  EXPECT_TRUE(store::RefreshToolCallingModelsFromJSON(S(), (dir_.path() / "absent.json").string())
                  .error()
                  .message()
                  .starts_with("failed to read tool-calling reference "));
  EXPECT_EQ(One("SELECT COUNT(*) FROM tool_calling_models"), "3");
}

TEST_F(ReplaceTest, OllamaCapabilityTags) {
  ExecScript(R"(INSERT INTO ollama_model_families (family_slug, title, capability_tags_json, source_url, discovered_at_utc,
            last_seen_at_utc) VALUES ('qwen3', 'Qwen3', '["Tools", "thinking", " "]', 'u', 't', 't'),
            (':odd', 'Odd', '["vision"]', 'u', 't', 't'), ('broken', 'B', 'not json', 'u', 't', 't');
          INSERT INTO ollama_model_variant_tags (model_id, tag_name, tag_type) VALUES
            ('qwen3:8b', 'TOOLS', 'capability'), ('qwen3:8b', 'embedding', 'capability');)");
  struct Case {
    std::string model;
    Strings want;
  } cases[] = {
      {" Qwen3:8B ", {"embedding", "thinking", "tools"}},
      {":odd", {"vision"}},
      {"broken:1b", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto tags = store::GetOllamaModelCapabilityTags(S(), c.model);
    ASSERT_TRUE(tags.has_value()) << tags.error().message();
    EXPECT_EQ(*tags, c.want) << c.model;
  }
}

TEST_F(ReplaceTest, AvailableModels) {
  EXPECT_TRUE(store::GetAvailableModels(S())->empty());
  ASSERT_TRUE(store::RefreshAvailableModels(S(), {{"openai", {"o3", "gpt-4o"}}, {"groq", {"llama"}}}));
  auto got = store::GetAvailableModels(S());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (store::AvailableModels{{"groq", {"llama"}}, {"openai", {"gpt-4o", "o3"}}}));

  EXPECT_EQ(store::RefreshAvailableModels(S(), {}).error().message(), "no models provided");
  auto dup = store::RefreshAvailableModels(S(), {{"openai", {"x", "x"}}});
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().message().starts_with("failed to insert openai/x: ")) << dup.error().message();
  EXPECT_EQ(*store::GetAvailableModels(S()), *got);
}

TEST_F(ReplaceTest, BackupChangeRollbackRestoresRowsAndIds) {
  const std::string snapshot =
      "SELECT 'aa', id, aa_id, name FROM artificial_analysis_models UNION ALL "
      "SELECT 'm', id, model_id, input_cost_per_1m FROM models UNION ALL "
      "SELECT 'av', id, provider, model_name FROM available_models UNION ALL "
      "SELECT 'pm', id, provider, model_id FROM provider_models ORDER BY 1, 2";
  {
    store::ModelsTableReplacement held;
    auto missing = store::RollbackModelsTable(S(), held);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "backup table artificial_analysis_models_backup does not exist, cannot rollback");
  }
  ExecScript(R"(INSERT INTO artificial_analysis_models (aa_id, name, slug, created_at) VALUES ('a', 'A', 'a', 't'), ('b', 'B', 'b', 't');
          INSERT INTO models (provider, model_id, input_cost_per_1m) VALUES ('openai', 'gpt-4o', 2.5), ('openai', 'o3', 2);
          INSERT INTO available_models (provider, model_name, created_at, updated_at) VALUES ('openai', 'gpt-4o', 't', 't');
          INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o');
          DELETE FROM models WHERE model_id = 'gpt-4o';)");  // leaves a gap in the ids
  store::ModelsTableReplacement held;
  ASSERT_TRUE(store::BackupModelsTable(S(), held));
  ExecScript(R"(UPDATE models SET input_cost_per_1m = 99; DELETE FROM artificial_analysis_models WHERE aa_id = 'a';
          INSERT INTO models (provider, model_id) VALUES ('x', 'new'); DELETE FROM available_models;
          INSERT INTO provider_models (provider, model_id) VALUES ('x', 'y');)");
  // Two backups in a row keep the state of the second.
  ASSERT_TRUE(store::BackupModelsTable(S(), held));
  auto at_backup = Rows(snapshot);
  ExecScript("DELETE FROM models; DELETE FROM provider_models; INSERT INTO available_models (provider, model_name, "
       "created_at, updated_at) VALUES ('z', 'z', 't', 't');");
  ASSERT_TRUE(store::RollbackModelsTable(S(), held));
  EXPECT_EQ(Rows(snapshot), at_backup);
  EXPECT_EQ(One("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_backup' ESCAPE '\\'"), "4");
  store::CleanupBackup(S(), held);
  EXPECT_EQ(One("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_backup' ESCAPE '\\'"), "0");
  store::CleanupBackup(S(), held);  // nothing to drop is fine
}

TEST_F(ReplaceTest, ReplacementsDoNotOverlap) {
  // Each replacement records its start and end; a second one must not start inside the first.
  std::mutex mu;
  Strings events;
  auto replacement = [&](const std::string& name) {
    store::ModelsTableReplacement held;
    { std::lock_guard l(mu); events.push_back(name + " start"); }
    ASSERT_TRUE(store::BackupModelsTable(S(), held));
    ExecScript("INSERT INTO available_models (provider, model_name, created_at, updated_at) VALUES ('p', '" + name +
         "', 't', 't')");
    ASSERT_TRUE(store::RollbackModelsTable(S(), held));
    { std::lock_guard l(mu); events.push_back(name + " end"); }
  };
  std::thread a(replacement, "a"), b(replacement, "b");
  a.join();
  b.join();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].substr(0, 1), events[1].substr(0, 1)) << events[0] << ", " << events[1];
  EXPECT_EQ(One("SELECT COUNT(*) FROM available_models"), "0");
}

}  // namespace
