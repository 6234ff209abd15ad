// What a knowledge-base check sends: headers, bodies, the snippet, and how
// it ends when the database does not answer or the caller goes away.

#include <thread>

#include "logging/logging.h"
#include "privacy_fixture.h"
#include "support/temp_dir.h"

namespace privacytest {
namespace {

using nlohmann::json;
using testsupport::FakeReply;

TEST_F(PrivacyTest, SendsTheThreeRequestsWithKeyAndVersion) {
  db.SetDimension(4);
  db.SetScores({0.5});
  prefs.PrivacyVectorDbHost = " " + db.BaseURL() + "// ";
  prefs.PrivacyVectorDbAPIKey = std::string(" ") + kKey + "\t";
  prefs.PrivacyVectorDbNamespace = " notes ";
  auto r = check("  what did the doctor say about my results?\n");
  EXPECT_TRUE(r.IsPrivate);
  EXPECT_EQ(r.Error, "");

  auto all = db.Http().Requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].method + " " + all[0].path, "GET /describe_index_stats");
  EXPECT_EQ(all[1].method + " " + all[1].path, "POST /embed");
  EXPECT_EQ(all[2].method + " " + all[2].path, "POST /query");
  EXPECT_TRUE(db.HeaderFaults().empty()) << testing::PrintToString(db.HeaderFaults());

  EXPECT_EQ(all[1].Json(), json::parse(R"({"model": "llama-text-embed-v2",
      "parameters": {"input_type": "query", "truncate": "END", "dimension": 4},
      "inputs": [{"text": "what did the doctor say about my results?"}]})"));
  json values = json::array();
  for (int i = 0; i < 4; ++i) values.push_back(static_cast<double>(i % 7) / 7.0);
  EXPECT_EQ(all[2].Json(),
            (json{{"vector", values}, {"topK", 3}, {"includeMetadata", false}, {"namespace", "notes"}}));

  // A blank namespace is left out.
  prefs.PrivacyVectorDbNamespace = "  ";
  check();
  EXPECT_FALSE(db.Requests(Call::kQuery).back().Json().contains("namespace"));
}

// The fake answers 401 to a wrong key, as the real service does: the check
// does not finish and stays local.
TEST_F(PrivacyTest, WrongKeyIsRefusedAndPrivate) {
  prefs.PrivacyVectorDbAPIKey = "pcsk_other";
  auto r = check();
  EXPECT_TRUE(r.IsPrivate);
  EXPECT_TRUE(r.Error.starts_with("embedding error: pinecone embed HTTP 401: ")) << r.Error;
  EXPECT_EQ(db.HeaderFaults().size(), 2u);
}

// The snippet is cut at 200 bytes or just before, never inside a character,
// and the check line reports its byte length.
TEST_F(PrivacyTest, SnippetIsCutAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string name;
    std::string prompt;
    std::string text;  // what the embedding request carries
  };
  std::vector<Case> cases = {
      {"500 ASCII bytes", std::string(500, 'a'), std::string(200, 'a')},
      {"199 bytes then a three-byte character", std::string(199, 'b') + euro + "tail", std::string(199, 'b')},
      {"character ending at 200", std::string(197, 'c') + euro + "tail", std::string(197, 'c') + euro},
      {"short prompt, trimmed", "\n  short " + euro + "  \t", "short " + euro},
      {"exactly 200 after trimming", "   " + std::string(200, 'd') + "   ", std::string(200, 'd')},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();  // the info logger's console stream
    auto r = check(c.prompt);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.Error, "") << c.name;
    auto body = db.Requests(Call::kEmbed).back().Json();
    ASSERT_FALSE(body.is_discarded()) << c.name;
    EXPECT_EQ(body["inputs"][0]["text"], c.text) << c.name;
    std::string line = fmt::format("[PRIVACY] Pinecone check: snippet={} chars, best_score=0.000, matches=0, "
                                   "is_private=false, latency=",
                                   c.text.size());
    EXPECT_NE(log.find(line), std::string::npos) << c.name << "\n" << log;
  }
}

// Invalid UTF-8 still gives a valid request body (the bad bytes become U+FFFD).
TEST_F(PrivacyTest, InvalidUTF8PromptStillSendsValidJSON) {
  db.SetScores({0.4});
  auto r = check("patient \xFF\xFE record \xC3");
  EXPECT_TRUE(r.IsPrivate);
  EXPECT_EQ(r.Error, "");
  auto body = db.Requests(Call::kEmbed).back().Json();
  ASSERT_FALSE(body.is_discarded());
  EXPECT_EQ(body["inputs"][0]["text"], "patient \xEF\xBF\xBD\xEF\xBF\xBD record \xEF\xBF\xBD");
}

// A database that never answers: each request ends at its limit, the
// statistics fall back and the embedding failure ends the check.
TEST_F(PrivacyTest, SilentDatabaseEndsAtTheLimitsAndStaysLocal) {
  for (auto call : {Call::kStats, Call::kEmbed, Call::kQuery}) db.Override(call, FakeReply::Hang());
  options.stats_timeout = std::chrono::milliseconds(150);
  options.embed_timeout = std::chrono::milliseconds(150);
  options.query_timeout = std::chrono::milliseconds(150);
  auto r = check();
  EXPECT_TRUE(r.IsPrivate);
  EXPECT_EQ(r.Score, 0);
  EXPECT_EQ(r.Matches, 0);
  EXPECT_TRUE(r.Error.starts_with("embedding error: pinecone embed request failed: Post \"" + db.BaseURL() +
                                  "/embed\": request timed out after 150 ms"))
      << r.Error;
  EXPECT_GE(r.LatencyMs, 300);
  EXPECT_EQ(sent(Call::kStats), 1u);
  EXPECT_EQ(sent(Call::kEmbed), 1u);
  EXPECT_EQ(sent(Call::kQuery), 0u);
}

// A caller that goes away ends the check at once, long before any limit.
TEST_F(PrivacyTest, CancelledContextEndsTheCheck) {
  for (auto call : {Call::kStats, Call::kEmbed, Call::kQuery}) db.Override(call, FakeReply::Hang());
  options.stats_timeout = options.embed_timeout = options.query_timeout = std::chrono::minutes(5);

  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    if (db.Http().WaitForRequests(1, std::chrono::seconds(30))) cancel();
  });
  auto r = privacy::DetectPrivacy(ctx, "my diagnosis", prefs, options);
  canceller.join();
  EXPECT_TRUE(r.IsPrivate);
  EXPECT_NE(r.Error.find("embedding error: pinecone embed request failed: "), std::string::npos) << r.Error;
  EXPECT_NE(r.Error.find("context canceled"), std::string::npos) << r.Error;
  EXPECT_LT(r.LatencyMs, 60000);
  EXPECT_TRUE(db.Http().WaitForHangUp(std::chrono::seconds(30)));
  EXPECT_EQ(db.Http().RequestCount(), 1u);

  // Already cancelled: nothing is sent at all.
  auto again = privacy::DetectPrivacy(ctx, "my diagnosis", prefs, options);
  EXPECT_TRUE(again.IsPrivate);
  EXPECT_EQ(db.Http().RequestCount(), 1u);
}

// Error replies that echo the key: neither the verdict nor server.log shows it.
TEST(PrivacyKey, NeverShownInErrorOrLog) {
  const std::string echo = std::string(R"({"error":{"code":"UNAUTHENTICATED","message":"Invalid API Key: )") + kKey +
                           R"("},"status":401})";
  // The key straddles the 300-byte cut of the quoted body.
  const std::string straddle = std::string(290, 'x') + kKey + std::string(50, 'y');
  struct Case {
    Call call;
    std::string body;
  };
  std::vector<Case> cases = {{Call::kEmbed, echo}, {Call::kQuery, echo}, {Call::kEmbed, straddle},
                             {Call::kQuery, straddle}};
  const std::string stub = std::string(kKey).substr(0, 10);
  testsupport::TempDir dir;
  EXPECT_EXIT(
      {
        testsupport::ScopedCwd cwd(dir.path());
        logging::Init();
        bool leaked = false;
        for (const auto& c : cases) {
          FakePinecone db(kKey);
          db.Override(c.call, FakeReply::Text(c.body, 401));
          privacy::DetectorOptions options;
          options.inference_host = db.BaseURL();
          auto r = privacy::DetectPrivacy(platform::Context::Background(), "hello", knowledgeBasePrefs(db.BaseURL()),
                                          options);
          leaked |= !r.IsPrivate || r.Error.find(stub) != std::string::npos;
          leaked |= r.Error.find("HTTP 401: ") == std::string::npos;
        }
        std::exit(leaked ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  std::string log = testsupport::ReadFile(dir / "logs/server.log");
  EXPECT_NE(log.find("[PRIVACY] Pinecone embedding failed: pinecone embed HTTP 401: "), std::string::npos) << log;
  EXPECT_NE(log.find("[PRIVACY] Pinecone query failed: pinecone query HTTP 401: "), std::string::npos) << log;
  EXPECT_NE(log.find("[redacted]"), std::string::npos) << log;
  EXPECT_EQ(log.find(stub), std::string::npos) << log;
}

}  // namespace
}  // namespace privacytest
