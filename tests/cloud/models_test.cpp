// The pure parts of the catalogue update: conversions and the two source parsers.

#include <gtest/gtest.h>

#include "cloud/models.h"
#include "support/cloud_fixture.h"

namespace {

using apitest::json;

TEST(CloudConversions, PricesPerTokenBecomePerMillion) {
  const std::pair<const char*, double> cases[] = {
      {"0.000003", 3}, {"0.01", 0.01}, {"15", 15}, {"", 0}, {"free", 0}, {"-1", -1}, {" 0.000015 ", 15}, {"0", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_NEAR(cloud::parseCostPerMillion(text), want, 1e-9) << text;
}

TEST(CloudConversions, ProviderAndIDs) {
  EXPECT_EQ(cloud::providerFromOpenRouterID("OpenAI/gpt-4o"), "openai");
  EXPECT_EQ(cloud::providerFromOpenRouterID(" meta-llama/llama-3 "), "meta-llama");
  EXPECT_EQ(cloud::providerFromOpenRouterID("gpt-4o"), "openrouter");
  EXPECT_EQ(cloud::providerFromOpenRouterID("/gpt-4o"), "openrouter");

  cloud::artificialAnalyticsModel m;
  m.creator_slug = " openai ";
  m.slug = "gpt-4o";
  EXPECT_EQ(cloud::buildAAID(m), "openai/gpt-4o");
  m.creator_slug = "  ";
  EXPECT_EQ(cloud::buildAAID(m), "");
  m.creator_slug = "openai";
  m.slug = "";
  EXPECT_EQ(cloud::buildAAID(m), "");
}

TEST(CloudConversions, Vision) {
  cloud::openRouterV3Model m;
  m.input_modalities = {"text", " Image "};
  EXPECT_TRUE(cloud::openRouterSupportsVision(m));
  m.input_modalities = {};
  m.modality = "text+image->text";
  EXPECT_TRUE(cloud::openRouterSupportsVision(m));
  m.modality = "text->text";
  EXPECT_FALSE(cloud::openRouterSupportsVision(m));
}

TEST(CloudSources, ParserRules) {
  struct Case {
    json source;
    std::string error;  // empty: parses
    size_t entries = 0;
  };
  const Case cases[] = {
      {{{"endpoint", "x"}, {"status_code", 0}}, "", 0},
      {{{"status_code", 204}}, "", 0},
      {apitest::source(json::array({apitest::orEntry("a/b")}), 0), "", 1},  // no status, but data
      {apitest::source(json::array({apitest::orEntry("a/b")})), "", 1},
      {{{"status_code", 200}, {"error", "upstream down"}}, "openrouter source failed: upstream down"},
      {apitest::source(json::array({apitest::orEntry("a/b")}), 503), "openrouter source returned status 503"},
      {{{"status_code", 200}, {"data", "not an object"}}, "failed to decode openrouter payload: expected an object"},
      {{{"status_code", 200}, {"data", {{"data", {{{"id", 5}}}}}}}, "failed to decode openrouter payload: \"id\" is not a text"},
  };
  for (const auto& c : cases) {
    auto decoded = cloud::decodeCloudModelsV3(json{{"openrouter", c.source}}.dump());
    ASSERT_TRUE(decoded) << decoded.error().message();
    auto r = cloud::parseOpenRouterModels(decoded->openrouter);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->size(), c.entries);
    } else {
      ASSERT_FALSE(r) << c.source.dump();
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  auto aa = cloud::decodeCloudModelsV3(json{{"artificial_analytics", {{"status_code", 500}}}}.dump());
  ASSERT_TRUE(aa);
  EXPECT_EQ(cloud::parseArtificialAnalyticsModels(aa->artificial_analytics).error().message(),
            "artificial analytics source returned status 500");
}

TEST(CloudSources, DecodedEntryCarriesEveryField) {
  auto decoded = cloud::decodeCloudModelsV3(
      apitest::payload(apitest::source(json::array({apitest::aaEntry("openai", "gpt-4o", 70, 2, 6)})),
                       apitest::source(json::array({apitest::orEntry("openai/gpt-4o")})))
          .dump());
  ASSERT_TRUE(decoded);
  auto aa = cloud::parseArtificialAnalyticsModels(decoded->artificial_analytics);
  ASSERT_TRUE(aa && aa->size() == 1);
  EXPECT_EQ((*aa)[0].creator_slug, "openai");
  EXPECT_EQ((*aa)[0].price_1m_output_tokens, 6);
  EXPECT_EQ((*aa)[0].median_output_tokens_per_second, 80);
  auto routers = cloud::parseOpenRouterModels(decoded->openrouter);
  ASSERT_TRUE(routers && routers->size() == 1);
  EXPECT_EQ((*routers)[0].prompt_price, "0.000003");
  EXPECT_EQ((*routers)[0].top_max_completion_tokens, 4096);
}

}  // namespace
