// Verdicts of a knowledge-base check: the threshold, and the mended answer
// for a check that could not finish.

#include "privacy_fixture.h"

namespace privacytest {
namespace {

using testsupport::FakeReply;

// Reuses the fixture's one fake for every row, changing only the scores it returns. The rows pin
// an inclusive threshold of 0.35: 0.34 stays public, while 0.35 alone gives one match. Score is
// the best score but never below zero, so {-0.2, -0.7} and the empty list both give 0. Matches
// counts only scores at or above the threshold, so {0.91, 0.35, 0.3} gives 2.
TEST_F(PrivacyTest, MatchScoresDecideTheVerdict) {
  struct Case {
    std::vector<double> scores;
    bool is_private;
    double score;
    int matches;
  };
  std::vector<Case> cases = {
      {{0.34, 0.2}, false, 0.34, 0},
      {{0.35}, true, 0.35, 1},
      {{0.91, 0.35, 0.3}, true, 0.91, 2},
      {{-0.2, -0.7}, false, 0, 0},
      {{}, false, 0, 0},
  };
  // Each pass runs a full check against the same fake, so its log gains one query per row; the
  // count after the loop relies on that.
  for (const auto& c : cases) {
    db.SetScores(c.scores);
    auto r = check();
    std::string name = testing::PrintToString(c.scores);
    EXPECT_EQ(r.IsPrivate, c.is_private) << name;
    EXPECT_DOUBLE_EQ(r.Score, c.score) << name;
    EXPECT_EQ(r.Matches, c.matches) << name;
    EXPECT_EQ(r.Method, "knowledge_base") << name;
    EXPECT_EQ(r.Error, "") << name;
  }
  EXPECT_EQ(sent(Call::kQuery), cases.size());
  // No request in any row may leave a header fault in the fake.
  EXPECT_TRUE(db.HeaderFaults().empty()) << testing::PrintToString(db.HeaderFaults());
}

// A check that was asked for and broke keeps the prompt local, and nothing is
// sent after the failing call.
TEST_F(PrivacyTest, FailedEmbeddingOrQueryIsPrivate) {
  db.SetScores({0.9});
  // The reply body is 1000 bytes, but the expected errors quote only its first 300, which keeps
  // the message bounded.
  const std::string longBody(1000, 'e');
  struct Case {
    std::string name;
    Call call;
    FakeReply reply;
    std::string error;
  };
  std::vector<Case> cases = {
      {"embed error status", Call::kEmbed, FakeReply::Text(longBody, 500),
       "embedding error: pinecone embed HTTP 500: " + longBody.substr(0, 300)},
      {"embed bad JSON", Call::kEmbed, FakeReply::Text("{\"data\": [", 200),
       "embedding error: pinecone embed parse error: unexpected end of JSON input"},
      {"embed not JSON", Call::kEmbed, FakeReply::Text("<html>ok</html>", 200),
       "embedding error: pinecone embed parse error: invalid JSON in reply at byte 1"},
      {"embed without data", Call::kEmbed, FakeReply::Json({{"model", "llama-text-embed-v2"}}),
       "embedding error: pinecone embed returned empty embedding"},
      {"embed without values", Call::kEmbed, FakeReply::Json({{"data", {{{"vector_type", "dense"}}}}}),
       "embedding error: pinecone embed returned empty embedding"},
      {"embed values not numbers", Call::kEmbed, FakeReply::Json({{"data", {{{"values", {"a"}}}}}}),
       "embedding error: pinecone embed parse error: json: cannot unmarshal string into Go struct field "
       ".data.values of type float32"},
      {"query error status", Call::kQuery, FakeReply::Text(longBody, 503),
       "query error: pinecone query HTTP 503: " + longBody.substr(0, 300)},
      {"query not JSON", Call::kQuery, FakeReply::Text("upstream reset", 200),
       "query error: pinecone query parse error: invalid JSON in reply at byte 1"},
      {"query score not a number", Call::kQuery,
       FakeReply::Json({{"matches", {{{"id", "doc-1"}, {"score", "high"}}}}}),
       "query error: pinecone query parse error: json: cannot unmarshal string into Go struct field "
       ".matches.score of type float64"},
  };
  // A fresh fake per row starts its request count at zero. Both the prefs and
  // options.inference_host must point at it, because the index calls use the prefs host and the
  // embedding uses the inference host.
  for (const auto& c : cases) {
    FakePinecone fresh(kKey);
    fresh.SetScores({0.9});
    fresh.Override(c.call, c.reply);
    prefs = knowledgeBasePrefs(fresh.BaseURL());
    options.inference_host = fresh.BaseURL();
    auto r = check();
    // A failed embedding or query never gives a public verdict. Score and match count come back as
    // zero even though the fake would score 0.9.
    EXPECT_TRUE(r.IsPrivate) << c.name;
    EXPECT_EQ(r.Score, 0) << c.name;
    EXPECT_EQ(r.Matches, 0) << c.name;
    EXPECT_EQ(r.Method, "knowledge_base") << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
    // Requests stop at the failing call: a bad embedding leaves statistics plus embed (2), and a
    // bad query leaves all three.
    EXPECT_EQ(fresh.Http().RequestCount(), c.call == Call::kEmbed ? 2u : 3u) << c.name;
  }
}

// A query reply without a matches member counts as zero matches rather than as a parse error, so
// the check finishes public with no error.
TEST_F(PrivacyTest, QueryWithoutMatchesMemberIsAnEmptyList) {
  db.Override(Call::kQuery, FakeReply::Json({{"namespace", ""}}));
  auto r = check();
  EXPECT_FALSE(r.IsPrivate);
  EXPECT_EQ(r.Score, 0);
  EXPECT_EQ(r.Error, "");
}

// A usable dimension in the statistics is forwarded in the embedding parameters. When the
// statistics carry none, or zero, the parameter is left out and nothing is logged. Only a failed
// statistics call (error status, bad JSON, a string, or a value too large for int) falls back to
// 384 and writes the fallback line.
TEST_F(PrivacyTest, DimensionComesFromTheIndexOrFallsBackTo384) {
  struct Case {
    std::string name;
    std::optional<FakeReply> stats;  // nothing: the normal statistics
    std::optional<int> dimension;    // of the normal statistics
    std::optional<int> sent;         // "dimension" of the embedding request; nothing: absent
    bool logged;                     // the fallback line
  };
  std::vector<Case> cases = {
      {"index dimension", std::nullopt, 1536, 1536, false},
      {"no dimension in the statistics", std::nullopt, std::nullopt, std::nullopt, false},
      {"dimension zero", std::nullopt, 0, std::nullopt, false},
      {"statistics error status", FakeReply::Text("{}", 500), 1536, 384, true},
      {"statistics not JSON", FakeReply::Text("<html>", 200), 1536, 384, true},
      {"statistics dimension not an integer", FakeReply::Json({{"dimension", "1536"}}), 1536, 384, true},
      {"statistics dimension beyond int", FakeReply::Json({{"dimension", 1LL << 40}}), 1536, 384, true},
  };
  for (const auto& c : cases) {
    FakePinecone fresh(kKey);
    // The dimension is set even in rows that override the statistics reply. There the override
    // wins, which is why those rows send 384 and not 1536.
    fresh.SetDimension(c.dimension);
    if (c.stats) fresh.Override(Call::kStats, *c.stats);
    prefs = knowledgeBasePrefs(fresh.BaseURL());
    options.inference_host = fresh.BaseURL();
    testing::internal::CaptureStderr();
    auto r = check();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.Error, "") << c.name;
    auto embeds = fresh.Requests(Call::kEmbed);
    // Every row, fallbacks included, still sends exactly one embedding and ends without error.
    ASSERT_EQ(embeds.size(), 1u) << c.name;
    auto params = embeds[0].Json()["parameters"];
    if (c.sent) {
      EXPECT_EQ(params["dimension"], *c.sent) << c.name;
    } else {
      EXPECT_FALSE(params.contains("dimension")) << c.name << " " << params.dump();
    }
    EXPECT_EQ(log.find("[PRIVACY] Failed to detect index dimension: ") != std::string::npos, c.logged)
        << c.name << "\n" << log;
    if (c.logged) EXPECT_NE(log.find("(using default 384)"), std::string::npos) << log;
  }
}

// The statistics and the query go to the index host, which must name its
// scheme; the embedding goes to the inference host and still succeeds.
TEST_F(PrivacyTest, IndexHostWithoutSchemeFailsTheQuery) {
  // The host is the fake's own address with no scheme, so requests built from it are refused
  // before they reach the fake.
  const std::string bare = "127.0.0.1:" + std::to_string(db.Http().Port());
  prefs.PrivacyVectorDbHost = bare;
  db.SetScores({0.9});
  testing::internal::CaptureStderr();
  auto r = check();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.IsPrivate);
  EXPECT_EQ(r.Error, "query error: pinecone query request failed: Post \"" + bare +
                         "/query\": unsupported protocol scheme \"\"");
  // Neither index call arrives. The embedding still reaches the fake through
  // options.inference_host, carrying the 384 fallback because the statistics failed.
  EXPECT_EQ(sent(Call::kStats), 0u);
  EXPECT_EQ(sent(Call::kQuery), 0u);
  auto embeds = db.Requests(Call::kEmbed);
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(embeds[0].Json()["parameters"]["dimension"], 384);
  EXPECT_NE(log.find("[PRIVACY] Failed to detect index dimension: Get \"" + bare +
                     "/describe_index_stats\": unsupported protocol scheme \"\" (using default 384)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[PRIVACY] Pinecone query failed: "), std::string::npos) << log;
}

}  // namespace
}  // namespace privacytest
