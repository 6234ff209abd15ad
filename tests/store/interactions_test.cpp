#include "store/interactions.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/store_fixture.h"

namespace {

using testsupport::StoreFixture;
using store::UserInteraction;

platform::SysTime at(const char* rfc3339) { return *platform::ParseRFC3339(rfc3339); }

UserInteraction interaction(const std::string& user, const std::string& model, const std::string& request_id,
                            const char* when) {
  UserInteraction u;
  u.UserID = user;
  u.ModelID = model;
  u.Provider = "openai";
  u.PromptLen = 42;
  u.EstimatedTokens = 10;
  u.ActualOutputTokens = 20;
  u.LatencyMs = 100;
  u.SuccessFlag = true;
  u.RequestID = request_id;
  u.Timestamp = at(when);
  u.CreatedAt = at(when);
  return u;
}

class InteractionsTest : public StoreFixture {
 protected:
  // Queues an answer and has it written now, as the next reader of the store would.
  store::AnsweredRequestWrites Record(store::AnsweredRequest a) {
    store::AnsweredRequestWrites out;
    store::RecordAnsweredRequest(S(), std::move(a), [&](const store::AnsweredRequestWrites& w) { out = w; });
    (void)S().DB().Acquire();
    return out;
  }
  void Insert(const UserInteraction& u) {
    auto r = store::InsertUserInteraction(S(), u);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(InteractionsTest, InsertAndReadHistoryNewestFirst) {
  UserInteraction full = interaction("alice", "gpt-4o", "req-1", "2026-02-01T10:00:00+01:00");
  full.PromptText = "my secret prompt";
  full.OutputText = "the answer";
  full.PromptCategory = "code_generation";
  full.PromptComplexityScore = 0.75;
  full.TimeToFirstTokenMs = 250;
  full.OutputTokensPerSecond = 55.5;
  full.EstimatedCostCents = 1.25;
  full.ActualCostCents = 1.5;
  full.SatisfactionRating = 4;
  full.ErrorMessage = "";
  full.SessionID = "s-1";
  Insert(full);
  Insert(interaction("alice", "claude", "req-2", "2026-02-02T10:00:00Z"));
  Insert(interaction("bob", "claude", "req-3", "2026-02-03T10:00:00Z"));

  EXPECT_EQ(Scalar("SELECT prompt_text || '|' || output_text FROM user_interactions WHERE request_id = 'req-1'"), "|");
  EXPECT_EQ(Scalar("SELECT timestamp FROM user_interactions WHERE request_id = 'req-1'"), "2026-02-01T09:00:00Z");

  auto history = store::GetUserInteractionHistory(S(), "alice", 10);
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].RequestID, "req-2");
  const UserInteraction& got = (*history)[1];
  EXPECT_GT(got.ID, 0);
  EXPECT_EQ(got.PromptText, "");
  EXPECT_EQ(got.OutputText, "");
  EXPECT_EQ(got.PromptCategory, "code_generation");
  EXPECT_DOUBLE_EQ(got.PromptComplexityScore, 0.75);
  EXPECT_EQ(got.TimeToFirstTokenMs, 250);
  EXPECT_DOUBLE_EQ(got.OutputTokensPerSecond, 55.5);
  EXPECT_DOUBLE_EQ(got.ActualCostCents, 1.5);
  EXPECT_EQ(got.SatisfactionRating, 4);
  EXPECT_TRUE(got.SuccessFlag);
  EXPECT_EQ(got.SessionID, "s-1");
  EXPECT_EQ(got.Timestamp, full.Timestamp);

  EXPECT_EQ(store::GetUserInteractionHistory(S(), "alice", 1)->size(), 1u);
  EXPECT_TRUE(store::GetUserInteractionHistory(S(), "nobody", 10)->empty());

  // A stored time that does not parse reads as the zero time; a missing required value fails the read.
  Exec("UPDATE user_interactions SET timestamp = 'garbage' WHERE request_id = 'req-2'");
  EXPECT_EQ(store::GetUserInteractionHistory(S(), "alice", 1)->at(0).Timestamp, platform::SysTime{});
  Exec("UPDATE user_interactions SET provider = NULL WHERE request_id = 'req-2'");
  EXPECT_FALSE(store::GetUserInteractionHistory(S(), "alice", 10).has_value());
}

// The history is read beside the writing connection: a writer holding it
// (a long commit, a checkpoint, the answer records of a chat load) does not
// hold the read up, and the read sees what was committed.
TEST_F(InteractionsTest, HistoryIsReadWhileTheWritingConnectionIsHeld) {
  Insert(interaction("alice", "gpt-4o", "req-1", "2026-02-01T10:00:00Z"));
  std::future<store::Result<std::vector<UserInteraction>>> read;  // outlives the writer: a stuck read ends with it
  auto tx = S().DB().Begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(tx->Exec("INSERT INTO user_interactions (user_id, model_id, provider, prompt_text, prompt_len, "
                       "estimated_tokens, actual_output_tokens, timestamp, latency_ms, estimated_cost_cents, "
                       "actual_cost_cents, success_flag, request_id, created_at) VALUES ('alice', 'm', 'p', '', 1, "
                       "1, 1, '2026-02-03T10:00:00Z', 1, 0, 0, 1, 'req-open', '2026-02-03T10:00:00Z')")
                  .has_value());
  read = std::async(std::launch::async, [this] { return store::GetUserInteractionHistory(S(), "alice", 10); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read waited for the writer";
  auto history = read.get();
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->size(), 1u);  // the writer's row is not committed yet
  EXPECT_EQ((*history)[0].RequestID, "req-1");
  ASSERT_TRUE(tx->Commit().has_value());
  EXPECT_EQ(store::GetUserInteractionHistory(S(), "alice", 10)->size(), 2u);
}

TEST_F(InteractionsTest, RequestsWithoutIdAreAllKept) {
  Insert(interaction("alice", "m", "", "2026-02-01T10:00:00Z"));
  Insert(interaction("alice", "m", "", "2026-02-01T10:00:01Z"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_interactions WHERE request_id IS NULL"), "2");
  auto history = store::GetUserInteractionHistory(S(), "alice", 10);
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].RequestID, "");

  Insert(interaction("alice", "m", "req-1", "2026-02-01T10:00:02Z"));
  EXPECT_FALSE(store::InsertUserInteraction(S(), interaction("bob", "m", "req-1", "2026-02-01T10:00:03Z")).has_value());
}

TEST_F(InteractionsTest, RatingAndCostCorrections) {
  Insert(interaction("alice", "m", "req-1", "2026-02-01T10:00:00Z"));
  for (int64_t bad : {0, 6, -1}) {
    auto r = store::UpdateUserInteractionRating(S(), "req-1", bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "rating must be between 1 and 5");
  }
  EXPECT_EQ(Scalar("SELECT satisfaction_rating FROM user_interactions"), "<null>");
  ASSERT_TRUE(store::UpdateUserInteractionRating(S(), "req-1", 5).has_value());
  ASSERT_TRUE(store::UpdateUserInteractionRating(S(), "no-such-request", 1).has_value());
  EXPECT_EQ(Scalar("SELECT satisfaction_rating FROM user_interactions"), "5");

  ASSERT_TRUE(store::UpdateInteractionCost(S(), "req-1", 3.25).has_value());
  EXPECT_EQ(Scalar("SELECT estimated_cost_cents FROM user_interactions"), "3.25");
}

TEST_F(InteractionsTest, ShortUsageLog) {
  ASSERT_TRUE(store::InsertInteraction(S(), "alice", "m", 12, 30, 0.5, 250, at("2026-02-01T10:00:00+02:00"),
                                       "logs/raw/1.json")
                  .has_value());
  EXPECT_EQ(Scalar("SELECT user_id || '|' || model_id || '|' || prompt_len || '|' || estimated_tokens || '|' || "
                   "estimated_cost_cents || '|' || latency_ms || '|' || created_at || '|' || raw_log_path "
                   "FROM interactions"),
            "alice|m|12|30|0.5|250|2026-02-01T08:00:00Z|logs/raw/1.json");
}

TEST_F(InteractionsTest, RunningStatsPerUserAndModel) {
  SetClock("2026-02-01T10:00:00Z");
  ASSERT_TRUE(store::UpdateUserStats(S(), "alice", "m", 100, 100, 1.5).has_value());
  EXPECT_EQ(Scalar("SELECT request_count || '|' || avg_latency_ms FROM user_stats"), "1|100.0");
  SetClock("2026-02-01T11:00:00Z");
  ASSERT_TRUE(store::UpdateUserStats(S(), "alice", "m", 50, 300, 0.5).has_value());
  EXPECT_EQ(Scalar("SELECT request_count || '|' || total_tokens || '|' || total_cost_cents || '|' || avg_latency_ms "
                   "|| '|' || last_used_at FROM user_stats WHERE user_id = 'alice' AND model_id = 'm'"),
            "2|150|2.0|200.0|2026-02-01T11:00:00Z");

  // A row with a NULL count starts over.
  Exec("UPDATE user_stats SET request_count = NULL");
  ASSERT_TRUE(store::UpdateUserStats(S(), "alice", "m", 7, 40, 0).has_value());
  EXPECT_EQ(Scalar("SELECT request_count || '|' || total_tokens || '|' || avg_latency_ms FROM user_stats"), "1|7|40.0");

  // A write that fails leaves the totals as they were.
  Exec("CREATE TRIGGER refuse_stats BEFORE UPDATE ON user_stats BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = store::UpdateUserStats(S(), "alice", "m", 1, 1, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "refused");
  EXPECT_EQ(Scalar("SELECT request_count || '|' || total_tokens FROM user_stats"), "1|7");
  EXPECT_TRUE(store::UpdateUserStats(S(), "alice", "other-model", 1, 1, 1).has_value());
}

TEST_F(InteractionsTest, UsageStatisticsFromSuccessfulInteractions) {
  UserInteraction a = interaction("alice", "m1", "r1", "2026-02-01T10:00:00Z");
  a.EstimatedCostCents = 3;
  a.ActualCostCents = 0;
  a.LatencyMs = 100;
  UserInteraction b = interaction("alice", "m1", "r2", "2026-02-02T10:00:00Z");
  b.EstimatedCostCents = 9;
  b.ActualCostCents = 2;
  b.LatencyMs = 300;
  UserInteraction failed = interaction("alice", "m1", "r3", "2026-02-03T10:00:00Z");
  failed.SuccessFlag = false;
  failed.ActualCostCents = 100;
  UserInteraction other = interaction("alice", "m2", "r4", "2026-02-01T09:00:00Z");
  for (const auto& u : {a, b, failed, other}) Insert(u);

  auto stats = store::GetUserStats(S(), "alice");
  ASSERT_TRUE(stats.has_value()) << stats.error().message();
  ASSERT_EQ(stats->size(), 2u);
  const auto& m1 = (*stats)[0];
  EXPECT_EQ(m1.ModelID, "m1");
  EXPECT_EQ(m1.RequestCount, 2);
  EXPECT_EQ(m1.TotalTokens, 60);
  EXPECT_DOUBLE_EQ(m1.TotalCostCents, 5);
  EXPECT_DOUBLE_EQ(m1.AvgLatencyMs, 200);
  EXPECT_EQ(platform::FormatRFC3339UTC(m1.LastUsedAt), "2026-02-02T10:00:00Z");
  EXPECT_EQ(nlohmann::json(m1).dump(),
            R"({"avg_latency_ms":200.0,"last_used_at":"2026-02-02T10:00:00Z","model_id":"m1",)"
            R"("request_count":2,"total_cost_cents":5.0,"total_tokens":60})");
  EXPECT_TRUE(store::GetUserStats(S(), "bob")->empty());
}

TEST_F(InteractionsTest, RecentSpeedFigures) {
  // 60 rows of m-fast, newest last; then one older m-slow row and latency-0 rows that are never sampled.
  for (int i = 0; i < 60; ++i) {
    UserInteraction u = interaction("alice", "m-fast", "f" + std::to_string(i), "2026-02-01T10:00:00Z");
    u.Timestamp = at("2026-02-01T10:00:00Z") + std::chrono::minutes(i);
    u.LatencyMs = i < 10 ? 1000 : 100;  // the ten oldest are slow
    u.TimeToFirstTokenMs = 20;
    u.OutputTokensPerSecond = 50;
    Insert(u);
  }
  UserInteraction zero = interaction("alice", "m-zero", "z", "2026-03-01T10:00:00Z");
  zero.LatencyMs = 0;
  Insert(zero);

  struct Case {
    int64_t sample;
    int64_t want_count;
    double want_latency;
  };
  for (const Case& c : {Case{0, 50, 100}, Case{-3, 50, 100}, Case{5, 5, 100}, Case{60, 60, 250}}) {
    auto stats = store::GetRecentSpeedStatsForUser(S(), "alice", c.sample);
    ASSERT_TRUE(stats.has_value()) << stats.error().message();
    ASSERT_EQ(stats->size(), 1u) << c.sample;
    const auto& fast = stats->at("m-fast");
    EXPECT_EQ(fast.SampleCount, c.want_count) << c.sample;
    EXPECT_DOUBLE_EQ(fast.AvgLatencyMs, c.want_latency) << c.sample;
    EXPECT_DOUBLE_EQ(fast.AvgTimeToFirstTokenMs, 20);
  }

  // A model without any speed figures is left out; the others still come back.
  Exec("UPDATE user_interactions SET time_to_first_token_ms = NULL, output_tokens_per_second = NULL "
       "WHERE request_id IN ('f58', 'f59')");
  Exec("UPDATE user_interactions SET model_id = 'm-bare' WHERE request_id IN ('f58', 'f59')");
  auto stats = store::GetRecentSpeedStatsForUser(S(), "alice", 10);
  ASSERT_TRUE(stats.has_value()) << stats.error().message();
  EXPECT_EQ(stats->count("m-bare"), 0u);
  EXPECT_EQ(stats->at("m-fast").SampleCount, 8);
}

TEST(UserInteractionJSONTest, FieldNamesAsKeysWithoutTheTexts) {
  UserInteraction u = interaction("alice", "m", "req-1", "2026-02-01T10:00:00Z");
  u.PromptText = "never leaves";
  u.OutputText = "never leaves either";
  nlohmann::json j = u;
  EXPECT_FALSE(j.contains("PromptText"));
  EXPECT_FALSE(j.contains("OutputText"));
  EXPECT_EQ(j.dump().find("never leaves"), std::string::npos);
  EXPECT_EQ(j["UserID"], "alice");
  EXPECT_EQ(j["RequestID"], "req-1");
  EXPECT_EQ(j["Timestamp"], "2026-02-01T10:00:00Z");
  EXPECT_TRUE(j["SatisfactionRating"].is_null());
  EXPECT_TRUE(j["RecommendationConfidence"].is_null());
  EXPECT_EQ(j["ResponseCopied"], false);
  EXPECT_EQ(j.size(), 43u);

  u.PromptText.clear();
  u.OutputText.clear();
  u.SatisfactionRating = 3;
  auto back = nlohmann::json(u).get<UserInteraction>();
  EXPECT_EQ(nlohmann::json(back), nlohmann::json(u));
}

}  // namespace

TEST_F(InteractionsTest, AnsweredRequestWriteThatFailsFailsAlone) {
  UserInteraction u;
  u.UserID = "alice";
  u.ModelID = "google/gemini-2.5-flash";
  u.Provider = "google";
  u.RequestID = "req-1";
  u.SuccessFlag = true;
  store::AnsweredRequest a{"alice", u.ModelID, 40, 60, 1.5, 12, platform::Now(), u};
  auto first = Record(a);
  EXPECT_TRUE(first.Interaction && first.UserInteraction && first.Stats);

  // The same request id again: only the interaction record fails, the others are kept.
  auto second = Record(a);
  EXPECT_TRUE(second.Interaction);
  ASSERT_FALSE(second.UserInteraction);
  EXPECT_NE(second.UserInteraction.error().message().find("UNIQUE"), std::string::npos)
      << second.UserInteraction.error().message();
  EXPECT_TRUE(second.Stats);
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "1");
  EXPECT_EQ(One("SELECT request_count, total_tokens FROM user_stats WHERE user_id = 'alice'"), "2|120");
}

TEST_F(InteractionsTest, AnsweredRequestAddsToTheTotals) {
  // What an existing totals row holds, and what one more answer (100 tokens,
  // 1.5 cents, 40 ms) makes of it.
  struct Case {
    std::string name;
    std::string existing;  // VALUES of (request_count, total_tokens, total_cost_cents, avg_latency_ms); empty: none
    std::string want;
  };
  const Case cases[] = {
      {"first answer", "", "1|100|1.5|40.0"},
      {"running totals", "(3, 900, 6.0, 20.0)", "4|1000|7.5|25.0"},
      {"missing count starts over", "(NULL, 900, 6.0, 20.0)", "1|100|1.5|40.0"},
      {"missing totals count as 0", "(3, NULL, NULL, 20.0)", "4|100|1.5|25.0"},
      {"missing mean is this answer's", "(3, 900, 6.0, NULL)", "4|1000|7.5|40.0"},
  };
  for (const auto& c : cases) {
    Exec("DELETE FROM user_stats");
    if (!c.existing.empty()) {
      Exec("INSERT INTO user_stats (user_id, model_id, request_count, total_tokens, total_cost_cents, avg_latency_ms) "
           "VALUES ('alice', 'm', " + c.existing.substr(1));
    }
    UserInteraction u;
    u.UserID = "alice";
    u.ModelID = "m";
    store::AnsweredRequest a{"alice", "m", 10, 100, 1.5, 40, platform::Now(), u};
    auto w = Record(a);
    EXPECT_TRUE(w.Stats) << c.name;
    EXPECT_EQ(One("SELECT request_count, total_tokens, total_cost_cents, avg_latency_ms FROM user_stats"), c.want)
        << c.name;
  }
}

// Answers written in one batch reach the (user, model) totals together: the
// same totals as one at a time, and the batch prepares each statement once
// however many answers it holds.
TEST_F(InteractionsTest, ABatchFoldsTheTotalsAndPreparesEachStatementOnce) {
  struct Case {
    std::string name;
    std::string existing;  // VALUES as in the case above; empty: none
    std::vector<int64_t> latencies;  // one answer each, 100 tokens and 1.5 cents
    std::string want;
  };
  const Case cases[] = {
      {"first answers", "", {40, 10, 70}, "3|300|4.5|40.0"},
      {"running totals", "(3, 900, 6.0, 20.0)", {40, 10, 70}, "6|1200|10.5|30.0"},
      {"missing count starts over", "(NULL, 900, 6.0, 20.0)", {40, 10, 70}, "3|300|4.5|40.0"},
      // One at a time: the first sets the mean for the four rows, 34, then 40.
      {"missing mean is the first answer's", "(3, 900, 6.0, NULL)", {40, 10, 70}, "6|1200|10.5|40.0"},
      {"many answers", "", std::vector<int64_t>(200, 25), "200|20000|300.0|25.0"},
  };
  for (const auto& c : cases) {
    Exec("DELETE FROM user_stats");
    if (!c.existing.empty()) {
      Exec("INSERT INTO user_stats (user_id, model_id, request_count, total_tokens, total_cost_cents, avg_latency_ms) "
           "VALUES ('alice', 'm', " + c.existing.substr(1));
    }
    std::atomic<int> statsWritten{0};
    uint64_t statements;
    {
      // The writer is held while the answers queue, so that one batch takes them all.
      auto hold = S().DB().AcquireLeavingDeferred();
      ASSERT_TRUE(hold.has_value());
      for (size_t i = 0; i < c.latencies.size(); ++i) {
        UserInteraction u;
        u.UserID = "alice";
        u.ModelID = "m";
        u.RequestID = fmt::format("{}-{}", c.name, i);
        store::RecordAnsweredRequest(S(), {"alice", "m", 10, 100, 1.5, c.latencies[i], platform::Now(), u},
                                     [&](const store::AnsweredRequestWrites& w) {
                                       if (w.Interaction && w.UserInteraction && w.Stats) ++statsWritten;
                                     });
      }
      statements = store::SQLStatementCount();
    }
    (void)S().DB().Acquire();
    EXPECT_EQ(statsWritten.load(), static_cast<int>(c.latencies.size())) << c.name;
    // BEGIN, the two inserts, the totals and COMMIT (the lease above may take
    // one more: it can find the batch still waiting and write it itself).
    EXPECT_LE(store::SQLStatementCount() - statements, 6u) << c.name;
    EXPECT_EQ(One("SELECT request_count, total_tokens, total_cost_cents, avg_latency_ms FROM user_stats"), c.want)
        << c.name;
  }
}

// Answers recorded at the same moment share transactions; none is lost and a
// failing one (a request id used twice) fails alone.
TEST_F(InteractionsTest, ConcurrentAnswersAreAllRecorded) {
  constexpr int kThreads = 16;
  constexpr int kEach = 25;
  std::atomic<int> interactionFailures{0};
  std::atomic<int> otherFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        UserInteraction u;
        u.UserID = "alice";
        u.ModelID = "m";
        u.SuccessFlag = true;
        // Every thread's first answer reuses one request id: all but one of those fail.
        u.RequestID = i == 0 ? "shared" : fmt::format("r-{}-{}", t, i);
        store::AnsweredRequest a{"alice", "m", 10, 2, 0.5, 10, platform::Now(), u};
        store::RecordAnsweredRequest(S(), a, [&](const store::AnsweredRequestWrites& w) {
          if (!w.UserInteraction) ++interactionFailures;
          if (!w.Interaction || !w.Stats) ++otherFailures;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  // The first read writes whatever still waits.
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), std::to_string(kThreads * kEach));
  EXPECT_EQ(interactionFailures.load(), kThreads - 1);
  EXPECT_EQ(otherFailures.load(), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), std::to_string(kThreads * kEach - kThreads + 1));
  EXPECT_EQ(One("SELECT request_count, total_tokens FROM user_stats"),
            fmt::format("{}|{}", kThreads * kEach, 2 * kThreads * kEach));
}

// Nobody reads after the answer: the flusher writes it soon after; answers
// still waiting when the store closes are written by the close.
TEST_F(InteractionsTest, QueuedAnswersAreWrittenWithoutAReaderAndAtClose) {
  auto answer = [](const std::string& id) {
    UserInteraction u;
    u.UserID = "alice";
    u.ModelID = "m";
    u.RequestID = id;
    u.SuccessFlag = true;
    return store::AnsweredRequest{"alice", "m", 10, 2, 0.5, 10, platform::Now(), u};
  };
  std::mutex mu;
  std::condition_variable cv;
  bool written = false;
  store::RecordAnsweredRequest(S(), answer("flushed"), [&](const store::AnsweredRequestWrites& w) {
    EXPECT_TRUE(w.Interaction && w.UserInteraction && w.Stats);
    std::lock_guard lock(mu);
    written = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return written; }));
  }

  std::string path = Scalar("SELECT file FROM pragma_database_list WHERE name = 'main'");
  bool closedWritten = false;
  store::RecordAnsweredRequest(S(), answer("at-close"),
                               [&](const store::AnsweredRequestWrites& w) { closedWritten = bool(w.UserInteraction); });
  ASSERT_TRUE(S().DB().Close().has_value());
  EXPECT_TRUE(closedWritten);
  auto reopened = store::Database::Open(path);
  ASSERT_TRUE(reopened.has_value());
  auto c = (*reopened)->Acquire();
  auto st = c->Query("SELECT count(*) FROM user_interactions");
  ASSERT_TRUE(st && *st->Next());
  EXPECT_EQ(st->Int(0), 2);

  // After the close an answer is refused, reported as lost.
  bool refused = false;
  store::RecordAnsweredRequest(S(), answer("late"),
                               [&](const store::AnsweredRequestWrites& w) { refused = !w.UserInteraction; });
  EXPECT_TRUE(refused);
}

// A caller that outruns the disk is held back until the flusher has taken the
// backlog (so the queue stays bounded); nothing is lost on the way.
TEST_F(InteractionsTest, ABacklogHoldsTheCallerBackAndLosesNothing) {
  const int n = static_cast<int>(3 * store::Database::kDeferredBacklog);
  std::atomic<int> written{0};
  for (int i = 0; i < n; ++i) {
    UserInteraction u;
    u.UserID = "alice";
    u.ModelID = "m";
    u.RequestID = "r-" + std::to_string(i);
    u.SuccessFlag = true;
    store::RecordAnsweredRequest(S(), {"alice", "m", 10, 2, 0.5, 10, platform::Now(), u},
                                 [&](const store::AnsweredRequestWrites& w) {
                                   if (w.Interaction && w.UserInteraction && w.Stats) ++written;
                                 });
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), std::to_string(n));
  EXPECT_EQ(written.load(), n);
}
