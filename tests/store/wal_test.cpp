// The write-ahead log around the one writer: reads of the routed request on
// connections of their own, and the log copied back into the file by a
// connection and thread that are not the writer's.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "store/affinities.h"
#include "store/custom_models.h"
#include "store/interactions.h"
#include "store/reader.h"
#include "support/store_fixture.h"

namespace {

using namespace std::chrono_literals;

class WalTest : public testsupport::StoreFixture {};

// The writer is held (a transaction in progress, as while a batch of answers
// is written): the routed request's reads neither wait for it nor see its
// uncommitted rows.
TEST_F(WalTest, RoutedReadsGoOnWhileTheWriterIsHeld) {
  Exec("INSERT INTO user_interactions (user_id, model_id, prompt_text, timestamp, latency_ms, time_to_first_token_ms, "
       "output_tokens_per_second, created_at) VALUES ('alice', 'm', '', '2026-01-01T00:00:00Z', 100, 50, 20.0, "
       "'2026-01-01T00:00:00Z')");
  ExecScript(  // the trainer's table, as it creates it
      "CREATE TABLE user_model_affinities (user_id TEXT NOT NULL, model_id TEXT NOT NULL, affinity_score REAL "
      "DEFAULT 0.5, interaction_count INTEGER DEFAULT 0, avg_reward REAL DEFAULT 0.5, updated_at TEXT, "
      "PRIMARY KEY (user_id, model_id));"
      "INSERT INTO user_model_affinities (user_id, model_id, affinity_score) VALUES ('alice', 'm', 0.5)");
  auto held = S().DB().Begin();
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(held->Exec("INSERT INTO user_interactions (user_id, model_id, prompt_text, timestamp, latency_ms, "
                         "time_to_first_token_ms, output_tokens_per_second, created_at) VALUES ('alice', 'm', '', "
                         "'2026-01-02T00:00:00Z', 300, 60, 30.0, '2026-01-02T00:00:00Z')")
                  .has_value());

  struct Seen {
    int64_t speedSamples = -1;
    size_t affinities = 0;
    bool customModelsRead = false;
  };
  auto reads = std::async(std::launch::async, [&] {
    Seen seen;
    if (auto speed = store::GetRecentSpeedStatsForUser(S(), "alice", 50); speed && speed->count("m")) {
      seen.speedSamples = speed->at("m").SampleCount;
    }
    if (auto a = store::GetUserAffinities(S(), "alice")) seen.affinities = a->size();
    seen.customModelsRead = store::GetUserCustomModels(S(), "alice").has_value();
    return seen;
  });
  bool done = reads.wait_for(60s) == std::future_status::ready;
  (void)held->Rollback();  // lets a read that did wait finish, so the test can end
  ASSERT_TRUE(done) << "the reads waited for the writer";
  Seen seen = reads.get();
  EXPECT_EQ(seen.speedSamples, 1);
  EXPECT_EQ(seen.affinities, 1u);
  EXPECT_TRUE(seen.customModelsRead);
}

// The writer's commits only append to the log; the rows reach the database
// file through the other connection's copy, without any further commit.
TEST_F(WalTest, TheLogIsCopiedIntoTheFileOffTheWriter) {
  const auto file = dir_.path() / "velnora" / "data.db";
  const auto before = std::filesystem::file_size(file);
  const std::string text(400, 'x');
  for (int batch = 0; batch < 10; ++batch) {
    auto tx = S().DB().Begin();
    ASSERT_TRUE(tx.has_value());
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(tx->Exec("INSERT INTO interactions (user_id, raw_log_path) VALUES ('alice', ?)", text).has_value());
    }
    ASSERT_TRUE(tx->Commit().has_value());
  }
  // About 8 MB of rows: the file holds most of them once the copy has run.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::filesystem::file_size(file) < before + (4 << 20) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(std::filesystem::file_size(file), before + (4 << 20));
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "20000");
}

// Close waits for a read in flight, then every later read fails.
TEST_F(WalTest, CloseWaitsForAReaderAndLaterReadsFail) {
  auto reader = store::AcquireReader(S().DB());
  ASSERT_TRUE(reader.has_value());
  auto closed = std::async(std::launch::async, [&] { return S().DB().Close().has_value(); });
  auto st = reader->Query("SELECT count(*) FROM users");
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->Next().value());
  EXPECT_EQ(closed.wait_for(0s), std::future_status::timeout);
  st = store::Result<store::Stmt>(std::unexpected(store::Error("released")));
  reader = store::Result<store::Conn>(std::unexpected(store::Error("released")));
  EXPECT_TRUE(closed.get());
  EXPECT_EQ(store::AcquireReader(S().DB()).error().message(), "sql: database is closed");
}

}  // namespace
